#pragma once
// An Encryption that changes nothing: shows the shape of search vectors and queries
// before encryption (veilctl's --plain) and serves tests that need readable tokens.

#include "encryption/encryption.h"

namespace veil::encryption {

class PlainEncryption final : public Encryption {
 public:
  boost::json::object& DecryptJsonFields(boost::json::object& document,
                                         std::span<const std::string>) const override {
    return document;
  }
  std::vector<std::string> DecryptSlice(std::span<const std::string> values) const override {
    return {values.begin(), values.end()};
  }
  boost::json::object& EncryptJsonFields(boost::json::object& document,
                                         std::span<const std::string>) const override {
    return document;
  }
  std::vector<std::string> EncryptSlice(std::span<const std::string> values) const override {
    return {values.begin(), values.end()};
  }
  std::string GetAESDecrypted(std::string_view ciphertext) const noexcept override {
    return std::string(ciphertext);
  }
  std::string GetAESEncrypted(std::string_view plaintext) const override { return std::string(plaintext); }
};

}  // namespace veil::encryption
