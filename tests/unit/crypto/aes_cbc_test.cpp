#include "encryption/aes_cbc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "common/error.h"

namespace veil::encryption {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes RandomBytes(std::mt19937& random, std::size_t size) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<unsigned char>(random());
  return out;
}

// The reference: OpenSSL's own CBC mode on a fresh context for every value.
Bytes OpenSslCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                                                : EVP_aes_256_cbc();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size());
  int written = 0;
  if (!in.empty()) {
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())), 1);
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Runs `cbc` over `input`, either in the input's own buffer or into a separate one.
Bytes RunOn(AesCbc& cbc, const Bytes& iv, const Bytes& input, bool inPlace) {
  Bytes out = input;
  if (inPlace) {
    cbc.Run(iv.data(), out.data(), out.data(), out.size());
  } else {
    cbc.Run(iv.data(), input.data(), out.data(), input.size());
  }
  return out;
}

TEST(AesCbc, MatchesOpenSslCbcForEverySizeKeyAndBufferLayout) {
  // One context per key and direction is reused for every value (with a new IV each
  // time), as the field cipher does, so each value starts where the last one left off.
  std::mt19937 random(3);
  std::vector<std::size_t> blockCounts;
  for (std::size_t n = 0; n <= 7; ++n) blockCounts.push_back(n);
  blockCounts.push_back(1000);
  for (const std::size_t keySize : {16u, 24u, 32u}) {
    const Bytes key = RandomBytes(random, keySize);
    const std::string keyText(key.begin(), key.end());
    AesCbc encrypter(keyText, AesCbc::Direction::Encrypt);
    AesCbc decrypter(keyText, AesCbc::Direction::Decrypt);
    AesCbc decrypterCopy(decrypter);
    for (const std::size_t blocks : blockCounts) {
      for (const bool inPlace : {false, true}) {
        const Bytes iv = RandomBytes(random, 16);
        const Bytes plain = RandomBytes(random, blocks * 16);
        const Bytes expected = OpenSslCbc(key, iv, plain, true);
        ASSERT_EQ(OpenSslCbc(key, iv, expected, false), plain);

        const Bytes encrypted = RunOn(encrypter, iv, plain, inPlace);
        ASSERT_EQ(encrypted, expected) << keySize << "-byte key, " << blocks << " blocks, in place " << inPlace;
        AesCbc& decrypting = blocks % 2 == 0 ? decrypter : decrypterCopy;
        ASSERT_EQ(RunOn(decrypting, iv, encrypted, inPlace), plain)
            << keySize << "-byte key, " << blocks << " blocks, in place " << inPlace;
      }
    }
  }
}

TEST(AesCbc, ACopyMadeAfterUseGivesTheSameResultsAsItsOriginal) {
  // Each thread's contexts are copies of a prepared one; a copy taken from a context
  // that has already run values must carry on exactly as that context would.
  std::mt19937 random(11);
  const Bytes key = RandomBytes(random, 32);
  const std::string keyText(key.begin(), key.end());
  for (const auto direction : {AesCbc::Direction::Encrypt, AesCbc::Direction::Decrypt}) {
    AesCbc original(keyText, direction);
    for (const std::size_t blocks : {3u, 1u}) {
      RunOn(original, RandomBytes(random, 16), RandomBytes(random, blocks * 16), true);
    }
    AesCbc copy(original);
    const bool encrypt = direction == AesCbc::Direction::Encrypt;
    for (const std::size_t blocks : {2u, 5u}) {
      const Bytes iv = RandomBytes(random, 16);
      const Bytes input = RandomBytes(random, blocks * 16);
      const Bytes expected = OpenSslCbc(key, iv, input, encrypt);
      EXPECT_EQ(RunOn(copy, iv, input, false), expected) << "copy, encrypt " << encrypt << ", " << blocks;
      EXPECT_EQ(RunOn(original, iv, input, true), expected) << "original, encrypt " << encrypt << ", " << blocks;
    }
  }
}

TEST(AesCbc, RefusesBadKeysAndPartialBlocks) {
  EXPECT_THROW(AesCbc("short", AesCbc::Direction::Encrypt), Error);
  AesCbc cbc(std::string(16, 'k'), AesCbc::Direction::Decrypt);
  const unsigned char iv[16] = {};
  unsigned char data[17] = {};
  EXPECT_THROW(cbc.Run(iv, data, data, 17), Error);
}

}  // namespace
}  // namespace veil::encryption
