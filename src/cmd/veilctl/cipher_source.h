#pragma once
// The field cipher that a configuration file describes, built as the gateway builds it.

#include <memory>
#include <string>

#include "encryption/encryption.h"

namespace veil::cmd {

// Loads `configPath` (key, IV, pepper, organization; key and IV from the secrets store
// when the file enables it, as the gateway takes them) and builds the cipher; with
// `plain`, returns the identity instead and reads no file. Throws veil::Error on failure.
std::shared_ptr<const encryption::Encryption> LoadCipher(const std::string& configPath, bool plain);

}  // namespace veil::cmd
