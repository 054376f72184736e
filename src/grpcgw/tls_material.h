#pragma once
// Certificates and keys of the gRPC server's TLS settings.

#include <cstddef>
#include <string>
#include <string_view>

namespace veil::grpcgw {

// The file-or-text rule: the contents of the file named `value` when it can be read,
// otherwise `value` itself (taken as PEM text). Never fails.
std::string ReadFileOrText(std::string_view value);

// Checks that `certChainPem` holds at least one certificate and `keyPem` the private key
// of the first one. Throws veil::Error naming what is wrong.
void CheckKeyPair(std::string_view certChainPem, std::string_view keyPem);

// How many PEM certificates `pem` holds (blocks that do not parse are skipped).
std::size_t CountCertificates(std::string_view pem);

}  // namespace veil::grpcgw
