#pragma once
// The field cipher's interface: one shared, read-only instance encrypts and decrypts
// single values, lists of values and named fields of JSON documents. The cipher is
// deterministic (same plaintext, same ciphertext), which the encrypted search relies on.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace veil::encryption {

class Encryption {
 public:
  virtual ~Encryption() = default;

  // Decrypts, in place, every text field the paths reach; never fails.
  virtual boost::json::object& DecryptJsonFields(boost::json::object& document,
                                                 std::span<const std::string> paths) const = 0;
  // GetAESDecrypted of each non-empty value, same order and length; never fails.
  virtual std::vector<std::string> DecryptSlice(std::span<const std::string> values) const = 0;
  // Encrypts, in place, every text field the paths reach.
  virtual boost::json::object& EncryptJsonFields(boost::json::object& document,
                                                 std::span<const std::string> paths) const = 0;
  // GetAESEncrypted of each value, same order and length; throws veil::Error on the first failure.
  virtual std::vector<std::string> EncryptSlice(std::span<const std::string> values) const = 0;
  // Tolerant: anything that is not a ciphertext of this cipher comes back unchanged.
  virtual std::string GetAESDecrypted(std::string_view ciphertext) const noexcept = 0;
  // base64 of AES-256-CBC(PKCS#7(plaintext)); throws veil::Error if no cipher can be built.
  virtual std::string GetAESEncrypted(std::string_view plaintext) const = 0;
};

}  // namespace veil::encryption
