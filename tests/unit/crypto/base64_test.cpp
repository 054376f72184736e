/*
 * Checks the Base64 encoder and its strict decoder, both through the string functions and through
 * the vector block functions underneath. Fixed vectors and random data are compared with OpenSSL's
 * encoder, and decoding must give back the original bytes. Further tests feed the decoder
 * malformed text, which it must refuse instead of skipping or repairing. The random generators
 * have fixed seeds, so a failure repeats with the same data.
 */
#include "encryption/base64.h"
#include "encryption/base64_vector.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace veil::encryption {
namespace {

// OpenSSL's own encoder, as an independent reference.
std::string ReferenceEncode(const std::string& data) {
  // Every started group of 3 bytes gives 4 characters, and one more byte holds the NUL that
  // EVP_EncodeBlock writes: 4 bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  // The returned count leaves out the NUL, so the resize cuts it off.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(Base64, EncodesTheRfc4648Vectors) {
  const struct {
    std::string plain, encoded;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(Base64Decode(c.encoded), std::optional<std::string>(c.plain)) << c.encoded;
  }
}

// Lengths 0 to 199 cover all three remainders modulo 3, and with them each form of padding.
TEST(Base64, MatchesOpenSslAndRoundTripsEveryLengthAndByte) {
  std::mt19937 random(12345);
  for (std::size_t length = 0; length < 200; ++length) {
    std::string data(length, '\0');
    for (char& b : data) b = static_cast<char>(random() & 0xFF);
    const std::string encoded = Base64Encode(data);
    ASSERT_EQ(encoded, ReferenceEncode(data)) << "length " << length;
    ASSERT_EQ(Base64Decode(encoded), std::optional<std::string>(data)) << "length " << length;
  }
  // Random data may miss a byte value, so all 256 are also encoded once.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Base64Decode(Base64Encode(all)), std::optional<std::string>(all));
}

TEST(Base64, EncodeAppendKeepsWhatIsThere) {
  std::string out = "prefix:";
  Base64EncodeAppend("foob", out);
  EXPECT_EQ(out, "prefix:Zm9vYg==");
}

TEST(Base64, RejectsWhatIsNotCanonical) {
  // On dropped bits: "g" is 32 (100000), so "Zg==" drops four zero bits, while "h" is 33 (100001)
  // and drops a one. Accepting both would give two spellings of one byte. The last entry passes
  // its length, as a plain literal would stop at the NUL.
  const std::vector<std::string> rejected = {
      "Zg",          // no padding
      "Zg=",         // length not a multiple of 4
      "Zm9vY",       // length 5
      "Zg== ",       // trailing blank
      " Zg==",       // leading blank
      "Zm9v\nYmFy",  // line feed inside
      "Zm9v\r\n",    // line ending
      "Zm\t9v",      // tab
      "plain word",  // text with a blank
      "Zm9-",        // URL-safe alphabet
      "Zm9_",        // URL-safe alphabet
      "Zh==",        // non-zero bits dropped by "=="
      "Zm9=",        // non-zero bits dropped by "="
      "=Zg=",        // padding first
      "Z===",        // three padding characters
      "====",        // padding only
      "Zg=a",        // character after padding
      "Zg==Zg==",    // padding inside
      "Zm9v\x80YmE",  // non-ASCII byte
      std::string("Zm9v\0Ymm", 8),  // NUL byte
  };
  for (const std::string& text : rejected) {
    EXPECT_EQ(Base64Decode(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(Base64, RejectsAForeignCharacterAnywhereInALongText) {
  std::mt19937 random(99);
  std::string data(48, '\0');
  for (char& b : data) b = static_cast<char>(random() & 0xFF);
  const std::string valid = Base64Encode(data);
  // 48 bytes divide by 3, so the text has no padding and every position holds an alphabet
  // character to replace.
  ASSERT_EQ(valid.size(), 64u);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t position = 0; position < valid.size(); ++position) {
    // 192 of the 256 byte values are foreign, so with the one exception below 64 * 192 - 1 = 12287
    // texts are tried.
    for (int byte = 0; byte < 256; ++byte) {
      const char foreign = static_cast<char>(byte);
      if (alphabet.find(foreign) != std::string::npos) continue;
      // "=" in the very last place is padding, which the text may legitimately end in.
      if (foreign == '=' && position == valid.size() - 1) continue;
      std::string text = valid;
      text[position] = foreign;
      ASSERT_EQ(Base64Decode(text), std::nullopt) << "byte " << byte << " at " << position;
    }
  }
}

TEST(Base64, VectorBlocksMatchOpenSsl) {
  if (!vector_base64::Available()) GTEST_SKIP() << "no SSSE3 on this processor";
  std::mt19937 random(7);
  for (std::size_t length = 16; length < 120; ++length) {
    std::string data(length, '\0');
    for (char& b : data) b = static_cast<char>(random() & 0xFF);
    const std::string reference = ReferenceEncode(data);
    std::string encoded(reference.size(), '\0');
    const std::size_t bytes =
        vector_base64::EncodeBlocks(reinterpret_cast<const unsigned char*>(data.data()), length, encoded.data());
    // Whole groups of 12 bytes are encoded and at least 4 bytes are left over: length 27 gives 12,
    // length 28 gives 24.
    ASSERT_EQ(bytes, (length - 4) / 12 * 12) << "length " << length;
    ASSERT_EQ(encoded.substr(0, bytes / 3 * 4), reference.substr(0, bytes / 3 * 4)) << "length " << length;

    // Four bytes more than the decoded size, as room for the block decoder's output.
    std::string decoded(reference.size() / 4 * 3 + 4, '\0');
    // The last 4 characters are held back because they may contain padding.
    const std::optional<std::size_t> decodedCharacters = vector_base64::DecodeBlocks(
        reference.data(), reference.size() - 4, reinterpret_cast<unsigned char*>(decoded.data()));
    // For length 16 the reference has 24 characters, so (24 - 4) / 16 * 16 = 16 are decoded,
    // giving 12 bytes. The ASSERT also guards the dereference below.
    ASSERT_EQ(decodedCharacters, (reference.size() - 4) / 16 * 16) << "length " << length;
    const std::size_t characters = *decodedCharacters;
    ASSERT_EQ(decoded.substr(0, characters / 4 * 3), data.substr(0, characters / 4 * 3)) << "length " << length;
  }
}

// Unlike the append function above, this one discards earlier content. After a refusal only the
// result is checked, not the buffer.
TEST(Base64, DecodeIntoReplacesTheBuffer) {
  std::string out = "old content";
  ASSERT_TRUE(Base64DecodeInto("Zm9v", out));
  EXPECT_EQ(out, "foo");
  ASSERT_TRUE(Base64DecodeInto("", out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(Base64DecodeInto("Zm9v!", out));
}

}  // namespace
}  // namespace veil::encryption
