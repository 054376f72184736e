#pragma once
// The field cipher that a configuration file describes, built as the gateway builds it.

#include <memory>
#include <string>

#include "config/config.h"
#include "encryption/encryption.h"

namespace veil::cmd {

// The cipher of `application`'s key, IV, pepper and organization, as the gateway builds
// it. Throws veil::Error when they cannot make one.
std::shared_ptr<const encryption::Encryption> CipherFromSettings(const config::Application& application);

// Loads `configPath` (key, IV, pepper, organization; key and IV from the secrets store
// when the file enables it, as the gateway takes them) and builds the cipher; with
// `plain`, returns the identity instead and reads no file. Throws veil::Error on failure.
std::shared_ptr<const encryption::Encryption> LoadCipher(const std::string& configPath, bool plain);

}  // namespace veil::cmd
