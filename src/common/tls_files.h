#pragma once
// Certificates and keys named in the configuration: the file-or-text rule and the
// checks every TLS user of the gateway makes on them.

#include <cstddef>
#include <string>
#include <string_view>

namespace veil {

// The whole content of the file named `value`; when that file cannot be read for any
// reason (missing, unreadable, a folder, or `value` is PEM text rather than a name),
// `value` itself. Never fails and reports nothing.
std::string ParseBytesFromCertFile(std::string_view value);

// Checks that `certChainPem` holds at least one certificate and `keyPem` the private key
// of the first one. Throws veil::Error naming what is wrong.
void CheckKeyPair(std::string_view certChainPem, std::string_view keyPem);

// Whether a setting that may name a file holds PEM text instead ("-----BEGIN" in it): such
// a value is never quoted in a message, for it may be a key.
bool IsPemText(std::string_view value) noexcept;

// How many PEM certificates `pem` holds (blocks that do not parse are skipped).
std::size_t CountCertificates(std::string_view pem);

// An OpenSSL passphrase callback that gives none. OpenSSL's own default asks for the
// passphrase of an encrypted key on the terminal, which would hold up the start, or a
// loop serving requests, for as long as nobody types; with this one such a key just fails
// to load. Pass it to every PEM read of a key, and to the contexts that load keys
// (SSL_CTX_set_default_passwd_cb).
int NoPassphrase(char* buffer, int size, int rwflag, void* user);

}  // namespace veil
