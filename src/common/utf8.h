#pragma once
// Small UTF-8 helpers for the text work of the gateway: decoding into code points
// (an invalid byte counts as one character), Unicode lower-casing for the alphabets
// the search accepts, white-space trimming and character counting.

#include <cstddef>
#include <string>
#include <string_view>

namespace veil::utf8 {

// The replacement character that stands for a byte which is not valid UTF-8.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded character: its code point and the number of bytes it took. An invalid
// byte decodes as kReplacementChar with size 1.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};

// Decodes the character at the start of `text` (which must not be empty).
DecodedRune DecodeRune(std::string_view text) noexcept;

// Appends the UTF-8 form of `rune` (code points above U+10FFFF and surrogates as U+FFFD).
void AppendRune(std::string& out, char32_t rune);

// Number of characters; every invalid byte counts as one.
std::size_t RuneCount(std::string_view text) noexcept;

// Length of the run of ASCII bytes at the start of `text`.
std::size_t AsciiPrefixLength(std::string_view text) noexcept;

// Whether the text is valid UTF-8 throughout.
bool IsValid(std::string_view text) noexcept;

// The same text with every invalid byte replaced by U+FFFD.
std::string ReplaceInvalid(std::string_view text);

// Lower-case mapping of one code point: ASCII, Latin-1, Latin Extended-A and Cyrillic
// (U+0400..U+052F, Ё/ё included); any other code point is returned unchanged.
char32_t ToLowerRune(char32_t rune) noexcept;

// Lower-cases every character; an invalid byte becomes U+FFFD.
std::string ToLower(std::string_view text);

// Whether the code point is Unicode white space (ASCII blanks, tabs and line breaks,
// NEL, no-break space and the Unicode space separators).
bool IsSpace(char32_t rune) noexcept;

// `text` without white space at either end.
std::string_view TrimSpace(std::string_view text) noexcept;

}  // namespace veil::utf8
