#pragma once
// The field cipher's interface: one shared, read-only instance encrypts and decrypts
// single values, lists of values and named fields of JSON documents. The cipher is
// deterministic (same plaintext, same ciphertext), which the encrypted search relies on.

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace veil::encryption {

class Encryption {
 public:
  Encryption() noexcept : instanceId_(NextInstanceId()) {}
  // A copy is another object, and an assigned one may hold another key: either gets a
  // new identity.
  Encryption(const Encryption&) noexcept : instanceId_(NextInstanceId()) {}
  Encryption& operator=(const Encryption&) noexcept {
    instanceId_ = NextInstanceId();
    return *this;
  }
  virtual ~Encryption() = default;

  // Different for every cipher object this process has made, so per-thread caches can
  // tell ciphers apart (an address may be reused by a later cipher with another key).
  std::uint64_t InstanceId() const noexcept { return instanceId_; }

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

  // What the cipher's EncryptJsonFields does to each text it reaches: its ciphertext, or
  // nothing (the text left as it is) when it cannot be encrypted.
  std::optional<std::string> EncryptedField(std::string_view plaintext) const {
    std::string out;
    if (!EncryptedFieldInto(plaintext, out)) return std::nullopt;
    return out;
  }
  // What the cipher's DecryptJsonFields does to each text it reaches.
  std::optional<std::string> DecryptedField(std::string_view ciphertext) const { return GetAESDecrypted(ciphertext); }

  // EncryptedField into `out` (its content replaced): false when the text is left as it
  // is. `plaintext` must not lie in `out`. A caller changing many fields reuses one buffer.
  bool EncryptedFieldInto(std::string_view plaintext, std::string& out) const {
    try {
      EncryptInto(plaintext, out);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // DecryptedField into `out` (its content replaced); `ciphertext` must not lie in `out`.
  void DecryptedFieldInto(std::string_view ciphertext, std::string& out) const { DecryptInto(ciphertext, out); }

 protected:
  // GetAESEncrypted and GetAESDecrypted into `out`; a cipher that can write there
  // directly, without a string of its own, does so.
  virtual void EncryptInto(std::string_view plaintext, std::string& out) const { out = GetAESEncrypted(plaintext); }
  virtual void DecryptInto(std::string_view ciphertext, std::string& out) const { out = GetAESDecrypted(ciphertext); }

 private:
  static std::uint64_t NextInstanceId() noexcept {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  std::uint64_t instanceId_;
};

}  // namespace veil::encryption
