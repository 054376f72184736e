#include "encryption/aes_cbc.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include <openssl/err.h>

#include "common/error.h"

namespace veil::encryption {
namespace {

const EVP_CIPHER* CipherFor(std::size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

[[noreturn]] void Fail(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = "aes-cbc: ";
  text += what;
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  throw Error(text);
}

constexpr std::size_t kBlock = AesCbc::kBlockSize;

// Through two words each: byte by byte, the compiler could not tell the blocks apart.
void XorBlock(unsigned char* target, const unsigned char* with) {
  std::uint64_t a[2];
  std::uint64_t b[2];
  std::memcpy(a, target, kBlock);
  std::memcpy(b, with, kBlock);
  a[0] ^= b[0];
  a[1] ^= b[1];
  std::memcpy(target, a, kBlock);
}

}  // namespace

AesCbc::AesCbc(std::string_view key, Direction direction) : direction_(direction) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (cipher == nullptr) throw Error("aes-cbc: invalid key size " + std::to_string(key.size()));
  cbc_.reset(EVP_CIPHER_CTX_new());
  if (!cbc_) Fail("cannot allocate a cipher context");
  if (EVP_CipherInit_ex(cbc_.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), chain_,
                        direction == Direction::Encrypt ? 1 : 0) != 1) {
    Fail("cannot initialise the cipher");
  }
  // Padding is the caller's business (the field cipher checks it itself).
  EVP_CIPHER_CTX_set_padding(cbc_.get(), 0);
  chainKnown_ = true;
}

AesCbc::AesCbc(const AesCbc& other) : direction_(other.direction_), chainKnown_(other.chainKnown_) {
  cbc_.reset(EVP_CIPHER_CTX_new());
  if (!cbc_) Fail("cannot allocate a cipher context");
  if (EVP_CIPHER_CTX_copy(cbc_.get(), other.cbc_.get()) != 1) Fail("cannot copy the cipher context");
  std::memcpy(chain_, other.chain_, kBlock);
}

void AesCbc::Run(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size) {
  if (size % kBlock != 0) throw Error("crypto/cipher: input not full blocks");
  if (size > static_cast<std::size_t>(INT_MAX - kBlock)) throw Error("aes-cbc: input too large");
  if (size == 0) return;
  if (!chainKnown_) ResetChain();
  if (direction_ == Direction::Encrypt) {
    Encrypt(iv, in, out, size);
  } else {
    Decrypt(iv, in, out, size);
  }
}

void AesCbc::ResetChain() {
  std::memset(chain_, 0, kBlock);
  // A null cipher and key keep the key schedule; only the chaining value is set.
  if (EVP_CipherInit_ex(cbc_.get(), nullptr, nullptr, nullptr, chain_, -1) != 1) Fail("cannot reset the IV");
  chainKnown_ = true;
}

void AesCbc::Update(const unsigned char* in, unsigned char* out, std::size_t size) {
  chainKnown_ = false;
  int written = 0;
  if (EVP_CipherUpdate(cbc_.get(), out, &written, in, static_cast<int>(size)) != 1 ||
      static_cast<std::size_t>(written) != size) {
    Fail("cannot transform the data");
  }
  chainKnown_ = true;
}

void AesCbc::Encrypt(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size) {
  // The context XORs the first block with the chaining value it holds; XORing that value
  // and the IV in beforehand leaves the first block XORed with the IV alone.
  if (in != out) std::memcpy(out, in, size);
  XorBlock(out, chain_);
  XorBlock(out, iv);
  Update(out, out, size);
  std::memcpy(chain_, out + size - kBlock, kBlock);
}

void AesCbc::Decrypt(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size) {
  // The context XORs the first decrypted block with the chaining value it holds, not the
  // IV; the last ciphertext block becomes the next chaining value, so it is kept before
  // an in-place run overwrites it.
  unsigned char previous[kBlock];
  std::memcpy(previous, chain_, kBlock);
  unsigned char next[kBlock];
  std::memcpy(next, in + size - kBlock, kBlock);
  Update(in, out, size);
  XorBlock(out, previous);
  XorBlock(out, iv);
  std::memcpy(chain_, next, kBlock);
}

}  // namespace veil::encryption
