#include "encryption/padding.h"

#include <string>

#include <gtest/gtest.h>

#include "encryption/base64.h"

namespace veil::encryption {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string Repeat(int value, std::size_t count) { return std::string(count, static_cast<char>(value)); }

TEST(Padding, KeyNormalisation) {
  const struct {
    std::string key, want;
  } cases[] = {
      {"", Repeat(0, 16)},
      {"0123456789", "0123456789" + Repeat(0, 6)},
      {"0123456789abcdef", "0123456789abcdef"},
      {"0123456789abcdefg", "0123456789abcdefg" + Repeat(0, 7)},
      {"0123456789abcdefghij", "0123456789abcdefghij" + Repeat(0, 4)},
      {"0123456789abcdefghijklmn", "0123456789abcdefghijklmn"},
      {"0123456789abcdefghijklmno", "0123456789abcdefghijklmno" + Repeat(0, 7)},
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"0123456789abcdef0123456789abcdefEXTRABYT", "0123456789abcdef0123456789abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(aesKeyPending(c.key), c.want) << c.key;
}

TEST(Padding, IVNormalisation) {
  EXPECT_EQ(cbcIVPending("iv", 16), "iv" + Repeat(0, 14));
  EXPECT_EQ(cbcIVPending("0123456789abcdef", 16), "0123456789abcdef");
  EXPECT_EQ(cbcIVPending("0123456789abcdefXYZ", 16), "0123456789abcdef");
  EXPECT_EQ(cbcIVPending("", 8), Repeat(0, 8));
}

TEST(Padding, PadByMode) {
  const struct {
    std::string mode, data;
    std::size_t block;
    std::string want;
  } cases[] = {
      {"PKCS5", "", 16, Repeat(16, 16)},
      {"PKCS7", "abc", 16, "abc" + Repeat(13, 13)},
      {"PKCS5", "0123456789abcde", 16, "0123456789abcde" + Bytes({1})},
      {"PKCS7", "0123456789abcdef", 16, "0123456789abcdef" + Repeat(16, 16)},
      {"PKCS7", "abcdefgh", 8, "abcdefgh" + Repeat(8, 8)},
      {"ZEROS", "abc", 16, "abc" + Repeat(0, 13)},
      {"ZEROS", "0123456789abcdef", 16, "0123456789abcdef" + Repeat(0, 16)},
      {"ZEROS", "", 4, Repeat(0, 4)},
      {"pkcs7", "abc", 16, "abc"},  // names are case-sensitive; unknown names change nothing
      {"NONE", "abc", 16, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Padding(c.mode, c.data, c.block), c.want) << c.mode << " " << c.data;
  }
  EXPECT_EQ(PKCS5Padding("ab", 4), "ab" + Repeat(2, 2));
  EXPECT_EQ(PKCS7Padding("ab", 4), "ab" + Repeat(2, 2));
  EXPECT_EQ(ZerosPadding("ab", 4), "ab" + Repeat(0, 2));
}

TEST(Padding, LenientPkcs7Removal) {
  const struct {
    std::string data;
    bool fails;
    std::string want;
  } cases[] = {
      {"abc" + Repeat(13, 13), false, "abc"},
      {Repeat(16, 16), false, ""},
      {"abc" + Bytes({0}), false, "abc" + Bytes({0})},   // k = 0 removes nothing
      {"abcdefgh" + Bytes({1, 2}), false, "abcdefgh"},   // other padding bytes not compared
      {Repeat('x', 19) + Bytes({20}), false, ""},        // k above 16 but not above the length
      {"abc" + Bytes({5}), true, ""},                    // k above the length
      {"", true, ""},
  };
  for (const auto& c : cases) {
    for (auto unpad : {&PKCS5Unpadding, &PKCS7UnPadding}) {
      if (c.fails) {
        try {
          unpad(c.data);
          ADD_FAILURE() << "no error for " << testing::PrintToString(c.data);
        } catch (const UnPaddingError& e) {
          EXPECT_STREQ(e.what(), "UnPadding error");
        }
      } else {
        EXPECT_EQ(unpad(c.data), c.want) << testing::PrintToString(c.data);
      }
    }
  }
}

TEST(Padding, ZerosRemovalAndModeDispatch) {
  EXPECT_EQ(ZerosUnPadding("abc" + Repeat(0, 13)), "abc");
  EXPECT_EQ(ZerosUnPadding(Repeat(0, 16)), "");
  EXPECT_EQ(ZerosUnPadding(""), "");
  EXPECT_EQ(ZerosUnPadding("a" + Bytes({0}) + "b"), "a" + Bytes({0}) + "b");

  EXPECT_EQ(UnPadding("PKCS5", "ab" + Repeat(2, 2)), "ab");
  EXPECT_EQ(UnPadding("PKCS7", "ab" + Repeat(2, 2)), "ab");
  EXPECT_EQ(UnPadding("ZEROS", "ab" + Repeat(0, 2)), "ab");
  EXPECT_EQ(UnPadding("OTHER", "ab" + Repeat(2, 2)), "ab" + Repeat(2, 2));
  EXPECT_THROW(UnPadding("PKCS7", ""), UnPaddingError);
  EXPECT_EQ(UnPadding("OTHER", ""), "");
}

TEST(Padding, StrictPkcs7Check) {
  const struct {
    std::string data;
    std::ptrdiff_t want;
  } cases[] = {
      {"abc" + Repeat(13, 13), 3},
      {"0123456789abcde" + Bytes({1}), 15},
      {"0123456789abcdef" + Repeat(16, 16), 16},
      {"0123456789abcde" + Bytes({0}), -1},               // zero is no padding
      {Repeat('x', 15) + Bytes({17}) + Repeat(17, 16), -1},  // above the block size
      {"0123456789abcd" + Bytes({1, 2}), -1},             // unequal padding bytes
      {"0123456789ab" + Bytes({4, 3, 4, 4}), -1},         // one differing byte inside
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(StrictPKCS7Length(c.data, 16), c.want) << testing::PrintToString(c.data);
}

// Expected ciphertexts come from the openssl command line, e.g.
//   printf 'hello\0\0\0\0\0\0\0\0\0\0\0' | openssl enc -aes-128-cbc -nopad
//     -K 73686f72746b65793130000000000000 -iv 69760000000000000000000000000000 -a -A
TEST(Padding, CbcKnownAnswers) {
  const struct {
    std::string key, iv, mode, plain, cipher64;
  } cases[] = {
      // 10-byte key -> AES-128 with 6 zero bytes; 2-byte IV zero-filled.
      {"shortkey10", "iv", "ZEROS", "hello", "VTZEjUwupce+4LQDbqXsqw=="},
      {"shortkey10", "iv", "NONE", "exactly16bytes!!", "Zvdo05BPH8DTJ5QwmEVkiQ=="},
      // 20-byte key -> AES-192 with 4 zero bytes; 20-byte IV cut to 16.
      //   printf hello | openssl enc -aes-192-cbc -K 7477656e74792d627974652d6b65792d3030303100000000
      //     -iv 30313233343536373839616263646566 -a -A
      {"twenty-byte-key-0001", "0123456789abcdefXYZW", "PKCS7", "hello", "ZqOaUbenqnf18LQ9f2UdJg=="},
      // 40-byte key -> AES-256 with its first 32 bytes.
      //   printf 'hello world, block two!' | openssl enc -aes-256-cbc
      //     -K 3031323334353637383961626364656630313233343536373839616263646566
      //     -iv 30313233343536373839616263646566 -a -A
      {"0123456789abcdef0123456789abcdefEXTRABYT", "0123456789abcdef", "PKCS5", "hello world, block two!",
       "ngfXkIzLGs5/a7OimP9/3V8AfdQZA1azxEbB+hsYWis="},
  };
  for (const auto& c : cases) {
    const BlockCipher block = AesNewCipher(c.key);
    const std::string encrypted = CBCEncrypt(block, c.plain, c.iv, c.mode);
    EXPECT_EQ(Base64Encode(encrypted), c.cipher64) << c.key << " " << c.mode;
    const std::string decrypted = CBCDecrypt(block, encrypted, c.iv, c.mode);
    EXPECT_EQ(decrypted, c.plain) << c.key << " " << c.mode;
  }
}

TEST(Padding, CbcRejectsPartialBlocks) {
  const BlockCipher block = AesNewCipher("0123456789abcdef");
  // An unknown mode adds no padding, so only whole blocks can be encrypted.
  EXPECT_EQ(CBCEncrypt(block, "sixteen bytes!!!", "0123456789abcdef", "NONE").size(), 16u);
  EXPECT_THROW(CBCEncrypt(block, "abc", "0123456789abcdef", "NONE"), Error);
  EXPECT_THROW(CBCDecrypt(block, "abc", "0123456789abcdef", "PKCS5"), Error);
  EXPECT_THROW(BlockCipher("fifteen-bytes!!"), Error);
}

}  // namespace
}  // namespace veil::encryption
