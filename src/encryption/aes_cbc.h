#pragma once
// AES-CBC over whole blocks through OpenSSL's EVP layer, with no padding of its own.
// The key schedule is computed once, when the context is made; each Run only resets
// the IV, so one context serves any number of values (one thread at a time).

#include <cstddef>
#include <memory>
#include <string_view>

#include <openssl/evp.h>

namespace veil::encryption {

class AesCbc {
 public:
  enum class Direction { Encrypt, Decrypt };

  // `key` must be 16, 24 or 32 bytes (AES-128/192/256). Throws veil::Error when the
  // crypto library cannot build the cipher.
  AesCbc(std::string_view key, Direction direction);
  // A context with the same key and direction, without recomputing the key schedule.
  AesCbc(const AesCbc& other);
  AesCbc& operator=(const AesCbc&) = delete;
  AesCbc(AesCbc&&) noexcept = default;
  AesCbc& operator=(AesCbc&&) noexcept = default;
  ~AesCbc() = default;

  // Transforms `size` bytes (a multiple of 16) from `in` to `out` in CBC mode starting
  // from `iv` (16 bytes). `in` and `out` may be the same buffer. Throws veil::Error when
  // the size is not whole blocks or the crypto library fails.
  void Run(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size);

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
};

}  // namespace veil::encryption
