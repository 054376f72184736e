#include "encryption/aes_cbc.h"

#include <climits>

#include <openssl/err.h>

#include "common/error.h"

namespace veil::encryption {
namespace {

const EVP_CIPHER* CbcForKeySize(std::size_t size) {
  switch (size) {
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

}  // namespace

AesCbc::AesCbc(std::string_view key, Direction direction) : ctx_(EVP_CIPHER_CTX_new()) {
  const EVP_CIPHER* cipher = CbcForKeySize(key.size());
  if (cipher == nullptr) throw Error("aes-cbc: invalid key size " + std::to_string(key.size()));
  if (!ctx_) Fail("cannot allocate a cipher context");
  const unsigned char zeroIV[16] = {};
  if (EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                        zeroIV, direction == Direction::Encrypt ? 1 : 0) != 1) {
    Fail("cannot initialise the cipher");
  }
  // Padding is the caller's business (the field cipher checks it itself).
  EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
}

AesCbc::AesCbc(const AesCbc& other) : ctx_(EVP_CIPHER_CTX_new()) {
  if (!ctx_) Fail("cannot allocate a cipher context");
  if (EVP_CIPHER_CTX_copy(ctx_.get(), other.ctx_.get()) != 1) Fail("cannot copy the cipher context");
}

void AesCbc::Run(const unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size) {
  if (size % 16 != 0) throw Error("crypto/cipher: input not full blocks");
  if (size > static_cast<std::size_t>(INT_MAX - 16)) throw Error("aes-cbc: input too large");
  // A null cipher and key keep the key schedule; only the chaining value is reset.
  if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv, -1) != 1) Fail("cannot reset the IV");
  if (size == 0) return;
  int written = 0;
  if (EVP_CipherUpdate(ctx_.get(), out, &written, in, static_cast<int>(size)) != 1 ||
      static_cast<std::size_t>(written) != size) {
    Fail("cannot transform the data");
  }
}

}  // namespace veil::encryption
