#pragma once
// AES-CBC over whole blocks through OpenSSL's EVP layer, with no padding of its own.
// The key schedule is computed once, when the context is made, so one context serves any
// number of values (one thread at a time).
//
// Resetting the IV of an EVP context costs more than encrypting a short value, and most
// values here are a few blocks (names, titles, search stems). So the context is never
// reset: it carries on chaining from the last ciphertext block it saw, which is kept
// here, and the first block of each value is corrected for the difference between that
// block and the value's IV. Each value then takes one EVP call, whatever its length.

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

  static constexpr std::size_t kBlockSize = 16;

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
  };
  using Context = std::unique_ptr<EVP_CIPHER_CTX, Free>;

  void Encrypt(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size);
  void Decrypt(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size);
  // Runs whole blocks through the context; on failure the chaining value is no longer
  // known, and the next value starts by resetting it.
  void Update(const unsigned char* in, unsigned char* out, std::size_t size);
  void ResetChain();

  Direction direction_;
  Context cbc_;
  unsigned char chain_[kBlockSize] = {};  // the chaining value the context holds
  bool chainKnown_ = false;
};

}  // namespace veil::encryption
