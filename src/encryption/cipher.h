#pragma once
// The field cipher: AES-256-CBC with PKCS#7 padding, a fixed IV and base64 text. The
// key is derived from the configured key, the organization identifier and a pepper, so
// every gateway of one deployment and organization makes the same ciphertexts.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "encryption/encryption.h"
#include "logger/logger.h"

namespace veil::errors {
class Service;
}

namespace veil::encryption {

// Length a pepper must have, in ASCII characters.
inline constexpr std::size_t kPepperSize = 40;
// Length the IV text must have, in bytes (one AES block).
inline constexpr std::size_t kIVSize = 16;

// Throws veil::Error unless `pepper` is exactly 40 ASCII characters.
void CheckPepper(std::string_view pepper);

// The AES key for an organization: md5hex(pepper + md5hex(organizationID) + key), the 32
// lower-case hexadecimal characters used as 32 key bytes.
std::string DeriveKey(std::string_view organizationID, std::string_view pepper, std::string_view key);

// Builds the shared cipher. The IV text is used as its raw bytes. Throws veil::Error when
// the pepper is not exactly 40 ASCII characters, the IV is not exactly 16 bytes or no
// AES cipher can be made. `errorsService` is kept for the caller's sake and not used.
//
// The result is read-only and safe to use from any number of threads at once. Its
// decryption is tolerant: a value that is not base64 of whole blocks with valid PKCS#7
// padding comes back unchanged (bad padding is logged at info level by the child logger
// "enc - GetAESDecrypted ").
std::shared_ptr<const Encryption> New(logger::Logger logger, std::shared_ptr<const errors::Service> errorsService,
                                      std::string_view key, std::string_view iv, std::string_view organizationID,
                                      std::string_view pepper);

}  // namespace veil::encryption
