#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace veil::utf8 {
namespace {

struct LowerCase {
  std::string input;
  std::string expected;
};

TEST(Utf8Test, ToLowerCoversEveryScript) {
  const LowerCase cases[] = {
      {"HeLLo 123", "hello 123"},
      {"ÀÉÎÕÜÞ×", "àéîõüþ×"},            // Latin-1; the multiplication sign has no case
      {"ĀĆĐĘĞĮ", "āćđęğį"},             // Latin Extended-A, even capitals
      {"ĹĽŃŇŹŽ", "ĺľńňźž"},             // Latin Extended-A, odd capitals
      {"Ÿİ", "ÿi"},                      // the exceptions of the block
      {"ВИДЕО Москва", "видео москва"},  // А..Я
      {"ЁЖИК Ёлка", "ёжик ёлка"},        // Ё sits outside А..Я
      {"ЂЉЊЋЏ", "ђљњћџ"},               // U+0400..U+040F
      {"ѢѲҐӀӁӐ", "ѣѳґӏӂӑ"},             // extended Cyrillic
      {"ßøæ", "ßøæ"},                    // already small
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},            // Greek: each letter on its own (no final form)
      {"ＡＢＣ ԱՐԱՐԱՏ", "ａｂｃ արարատ"},   // full-width Latin, Armenian
      {"ǄǅẞᎠ", "ǆǆßꭰ"},                  // digraphs, capital sharp s, Cherokee
      {std::string("a\xFF" "B"), "a\xEF\xBF\xBD" "b"},  // invalid byte becomes U+FFFD
      {"ABC Ёж DEF", "abc ёж def"},      // ASCII runs between other letters
      {"@[`{Z", "@[`{z"},                // the neighbours of A..Z stay
  };
  for (const auto& c : cases) EXPECT_EQ(ToLower(c.input), c.expected) << c.input;
}

TEST(Utf8Test, RuneCountCountsInvalidBytesAsOneCharacter) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("abc"), 3u);
  EXPECT_EQ(RuneCount("ёлка"), 4u);
  EXPECT_EQ(RuneCount("€𝄞"), 2u);
  EXPECT_EQ(RuneCount("a\xC3"), 2u);          // truncated sequence
  EXPECT_EQ(RuneCount("\xC0\xAF"), 2u);       // overlong form
  EXPECT_EQ(RuneCount("\xED\xA0\x80"), 3u);   // surrogate
  EXPECT_EQ(RuneCount("ab ёж cd\xFF!"), 10u);  // ASCII runs around other characters
}

TEST(Utf8Test, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace(" \t\r\n word \n"), "word");
  EXPECT_EQ(TrimSpace("\u00A0\u2003слово\u3000"), "слово");
  EXPECT_EQ(TrimSpace("a"), "a");
  EXPECT_EQ(TrimSpace("a b\x7f"), "a b\x7f");
  EXPECT_EQ(TrimSpace("a\u3000"), "a");
  EXPECT_EQ(TrimSpace("\u3000a"), "a");
  EXPECT_EQ(TrimSpace("\x01a\x01"), "\x01a\x01");  // control characters are no white space
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("x\xFF"), "x\xFF");
}

TEST(Utf8Test, ReplaceInvalidKeepsValidText) {
  EXPECT_EQ(ReplaceInvalid("ёж"), "ёж");
  EXPECT_EQ(ReplaceInvalid("a\x80z"), "a\uFFFDz");
  EXPECT_EQ(ReplaceInvalid("ab\xFF" "cd ёж\xC3"), "ab\uFFFD" "cd ёж\uFFFD");  // ASCII runs around bad bytes
}

TEST(Utf8Test, AsciiPrefixStopsAtTheFirstByteAbove127) {
  EXPECT_EQ(AsciiPrefixLength(""), 0u);
  EXPECT_EQ(AsciiPrefixLength("plain text\x7F"), 11u);
  EXPECT_EQ(AsciiPrefixLength("ab\x80" "cd"), 2u);
  EXPECT_EQ(AsciiPrefixLength("ёж"), 0u);
  EXPECT_EQ(AsciiPrefixLength("id ё"), 3u);
  // Long texts, read in steps of several bytes: the first high byte at every position.
  for (std::size_t at = 0; at <= 40; ++at) {
    std::string text(40, 'a');
    if (at < text.size()) text[at] = '\xD0';
    EXPECT_EQ(AsciiPrefixLength(text), at) << at;
  }
}

TEST(Utf8Test, IsValidFindsAnyByteThatIsNotUtf8) {
  EXPECT_TRUE(IsValid(""));
  EXPECT_TRUE(IsValid("plain ёж \uFFFD \U0001F600"));  // a replacement character written out is valid
  for (const std::string& invalid : {std::string("\xFF"), std::string("abcdefghij\x80"), std::string("\xC3"),
                                    std::string("\xED\xA0\x80"), std::string("\xC0\xAF")}) {
    EXPECT_FALSE(IsValid(invalid)) << invalid;
  }
}

}  // namespace
}  // namespace veil::utf8
