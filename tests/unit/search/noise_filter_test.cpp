#include "search/noise_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <re2/re2.h>

#include "common/utf8.h"

namespace veil::search {
namespace {

// The rule as a regular expression over valid UTF-8 (invalid bytes made U+FFFD first):
// the filter must replace exactly what this pattern matches.
std::string ByPattern(std::string_view text, const std::string& replacement) {
  static const RE2 noise("[^a-zА-Яа-яA-ZёЁ0-9 ]");
  std::string cleaned = utf8::ReplaceInvalid(text);
  RE2::GlobalReplace(&cleaned, noise, replacement);
  return cleaned;
}

TEST(NoiseFilter, KeepsAndReplacesExactlyWhatThePatternDoes) {
  // Every code point of the alphabets near the kept ones, then a sample of the rest,
  // each between kept letters, with both replacements used.
  for (char32_t rune = 0; rune <= 0x10FFFF; rune += rune < 0x3000 ? 1 : 251) {
    if (rune >= 0xD800 && rune <= 0xDFFF) continue;
    std::string text = "a";
    utf8::AppendRune(text, rune);
    text += "Я";
    for (const std::string replacement : {"", " "}) {
      ASSERT_EQ(ReplaceNoise(text, replacement), ByPattern(text, replacement)) << "U+" << std::hex << static_cast<unsigned>(rune);
    }
  }
}

TEST(NoiseFilter, TreatsEveryInvalidByteAsOneNoiseCharacter) {
  const std::string cases[] = {"\xff", "a\xc3", "\xd0\x20", "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80",
                               "\xd0\x81\xd1", "\x80\x80x"};
  for (const std::string& text : cases) {
    EXPECT_EQ(ReplaceNoise(text, "_"), ByPattern(text, "_")) << text;
  }
  std::mt19937 random(5);
  for (int n = 0; n < 20000; ++n) {
    std::string text(1 + random() % 24, '\0');
    for (char& c : text) c = static_cast<char>(random() % 3 == 0 ? 0xD0 + random() % 2 : random());
    ASSERT_EQ(ReplaceNoise(text, " "), ByPattern(text, " "));
  }
}

TEST(NoiseFilter, FindsEveryByteValueAnywhereInALongText) {
  // Long enough that bytes are looked at many at a time, with a stretch after them.
  const std::string plain = "The quick brown fox 0123456789 JUMPS over the lazy dogs";
  ASSERT_EQ(KeptAsciiPrefixLength(plain), plain.size());
  for (int byte = 0; byte < 256; ++byte) {
    const std::string alone(1, static_cast<char>(byte));
    const bool kept = ByPattern(alone, "") == alone;
    for (const std::size_t position : {0u, 7u, 15u, 16u, 31u, 32u, 40u, 54u}) {
      std::string text = plain;
      text[position] = static_cast<char>(byte);
      EXPECT_EQ(KeptAsciiPrefixLength(text), kept ? text.size() : position) << byte << " at " << position;
      ASSERT_EQ(ReplaceNoise(text, "_"), ByPattern(text, "_")) << byte << " at " << position;
    }
  }
}

TEST(NoiseFilter, PlainExamples) {
  EXPECT_EQ(ReplaceNoise("Hello, мир! ёЁ 42", " "), "Hello  мир  ёЁ 42");
  EXPECT_EQ(ReplaceNoise("e-mail\tаддрес№1", ""), "emailаддрес1");
  EXPECT_EQ(ReplaceNoise("", " "), "");
}

}  // namespace
}  // namespace veil::search
