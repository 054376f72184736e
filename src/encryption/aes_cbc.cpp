#include "encryption/aes_cbc.h"

#include <climits>
#include <cstring>

#include <openssl/err.h>

#include "common/error.h"

namespace veil::encryption {
namespace {

const EVP_CIPHER* CipherFor(std::size_t keySize, bool cbc) {
  switch (keySize) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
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

constexpr std::size_t kBlock = 16;

void XorBlock(unsigned char* target, const unsigned char* with) {
  for (std::size_t i = 0; i < kBlock; ++i) target[i] ^= with[i];
}

// Runs `size` bytes through `ctx`, all of which must come out at once (no padding).
void Update(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out, std::size_t size) {
  int written = 0;
  if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(size)) != 1 ||
      static_cast<std::size_t>(written) != size) {
    Fail("cannot transform the data");
  }
}

}  // namespace

AesCbc::AesCbc(std::string_view key, Direction direction) : direction_(direction) {
  const auto make = [&](bool cbc) {
    const EVP_CIPHER* cipher = CipherFor(key.size(), cbc);
    if (cipher == nullptr) throw Error("aes-cbc: invalid key size " + std::to_string(key.size()));
    Context ctx(EVP_CIPHER_CTX_new());
    if (!ctx) Fail("cannot allocate a cipher context");
    const unsigned char zeroIV[kBlock] = {};
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          cbc ? zeroIV : nullptr, direction == Direction::Encrypt ? 1 : 0) != 1) {
      Fail("cannot initialise the cipher");
    }
    // Padding is the caller's business (the field cipher checks it itself).
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
  };
  ecb_ = make(false);
  if (direction == Direction::Encrypt) cbc_ = make(true);
}

AesCbc::AesCbc(const AesCbc& other) : direction_(other.direction_) {
  const auto copy = [](const Context& from) {
    if (!from) return Context();
    Context ctx(EVP_CIPHER_CTX_new());
    if (!ctx) Fail("cannot allocate a cipher context");
    if (EVP_CIPHER_CTX_copy(ctx.get(), from.get()) != 1) Fail("cannot copy the cipher context");
    return ctx;
  };
  ecb_ = copy(other.ecb_);
  cbc_ = copy(other.cbc_);
}

void AesCbc::Run(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size) {
  if (size % kBlock != 0) throw Error("crypto/cipher: input not full blocks");
  if (size > static_cast<std::size_t>(INT_MAX - kBlock)) throw Error("aes-cbc: input too large");
  if (size == 0) return;
  if (direction_ == Direction::Encrypt) {
    Encrypt(iv, in, out, size);
  } else {
    Decrypt(iv, in, out, size);
  }
}

void AesCbc::Ecb(const unsigned char* in, unsigned char* out, std::size_t size) { Update(ecb_.get(), in, out, size); }

void AesCbc::Encrypt(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size) {
  if (size > kShortBlocks * kBlock) {
    // A null cipher and key keep the key schedule; only the chaining value is reset.
    if (EVP_CipherInit_ex(cbc_.get(), nullptr, nullptr, nullptr, iv, -1) != 1) Fail("cannot reset the IV");
    Update(cbc_.get(), in, out, size);
    return;
  }
  const unsigned char* previous = iv;
  unsigned char block[kBlock];
  for (std::size_t offset = 0; offset < size; offset += kBlock) {
    std::memcpy(block, in + offset, kBlock);
    XorBlock(block, previous);
    Ecb(block, out + offset, kBlock);
    previous = out + offset;
  }
}

void AesCbc::Decrypt(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size) {
  // Each plaintext block is its decrypted block XOR the ciphertext block before it, so
  // the ciphertext must outlive the decryption: keep a copy when it is overwritten.
  const unsigned char* ciphertext = in;
  if (in == out) {
    saved_.assign(in, in + size);
    ciphertext = saved_.data();
  }
  Ecb(ciphertext, out, size);
  XorBlock(out, iv);
  for (std::size_t offset = kBlock; offset < size; offset += kBlock) XorBlock(out + offset, ciphertext + offset - kBlock);
  if (saved_.capacity() > 64 * 1024) std::vector<unsigned char>().swap(saved_);
}

}  // namespace veil::encryption
