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

// How many PEM certificates `pem` holds (blocks that do not parse are skipped).
std::size_t CountCertificates(std::string_view pem);

}  // namespace veil
