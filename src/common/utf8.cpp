#include "common/utf8.h"

#include <cstdint>
#include <cstring>

#include <locale.h>
#include <wctype.h>

namespace veil::utf8 {

namespace {

bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

// The text must not be empty, since the first byte is read unchecked. A failure is told apart from
// a genuine U+FFFD by its size: 1 for a failure, 3 for the encoded character.
DecodedRune DecodeRune(std::string_view text) noexcept {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  const DecodedRune invalid{kReplacementChar, 1};

  std::size_t size = 0;
  char32_t rune = 0;
  char32_t min = 0;
  // C0 and C1 are left out because they could start nothing but overlong forms; F5 and above would
  // exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  if (text.size() < size) return invalid;
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(b)) return invalid;
    // Each continuation byte adds six bits: for E2 82 AC the value goes from 0x02 to 0x82 to
    // 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return invalid;
  return {rune, size};
}

// A surrogate or a value past U+10FFFF is written as U+FFFD, so the appended bytes are valid
// UTF-8. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendRune(std::string& out, char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacementChar;
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

// A malformed byte counts as one character, so "a", E2 82 AC and FF together count as 3.
std::size_t RuneCount(std::string_view text) noexcept {
  std::size_t count = 0;
  while (!text.empty()) {
    const std::size_t ascii = AsciiPrefixLength(text);  // one character per byte
    count += ascii;
    text.remove_prefix(ascii);
    if (text.empty()) break;
    text.remove_prefix(DecodeRune(text).size);
    ++count;
  }
  return count;
}

std::size_t AsciiPrefixLength(std::string_view text) noexcept {
  std::size_t length = 0;
  // Eight bytes at a time while none has its high bit set: bodies of megabytes pass here.
  while (length + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + length, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) break;
    length += 8;
  }
  while (length < text.size() && static_cast<unsigned char>(text[length]) < 0x80) ++length;
  return length;
}

bool IsValid(std::string_view text) noexcept {
  while (!text.empty()) {
    text.remove_prefix(AsciiPrefixLength(text));
    if (text.empty()) break;
    const DecodedRune d = DecodeRune(text);
    if (d.rune == kReplacementChar && d.size == 1) return false;
    text.remove_prefix(d.size);
  }
  return true;
}

std::string ReplaceInvalid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Runs of ASCII, the common case, are copied at once.
    if (const std::size_t ascii = AsciiPrefixLength(text); ascii > 0) {
      out.append(text.substr(0, ascii));
      text.remove_prefix(ascii);
      continue;
    }
    const DecodedRune d = DecodeRune(text);
    // Both conditions are needed: a U+FFFD already present in the text has size 3 and is copied
    // like any other character.
    if (d.rune == kReplacementChar && d.size == 1) {
      AppendRune(out, kReplacementChar);
    } else {
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

namespace {

// Every other script (Greek, Armenian, full-width Latin, ...): the C library's Unicode
// case mapping, the simple one-to-one lower case of each character.
char32_t LowerByUnicode(char32_t r) noexcept {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (unicode == locale_t{}) return r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), unicode));
}

}  // namespace

char32_t ToLowerRune(char32_t r) noexcept {
  const bool even = (r % 2) == 0;
  if (r >= 'A' && r <= 'Z') return r + 0x20;
  if (r < 0x80) return r;
  // Latin-1 capitals, except the multiplication sign.
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;
  if (r < 0x100) return r;
  // Latin Extended-A: capital and small letters alternate, with a few exceptions.
  if (r <= 0x17F) {
    if (r == 0x130) return 'i';  // İ
    if (r == 0x178) return 0xFF;  // Ÿ
    if ((r <= 0x12F || (r >= 0x132 && r <= 0x137) || (r >= 0x14A && r <= 0x177)) && even) return r + 1;
    if (((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) && !even) return r + 1;
    return r;
  }
  // Cyrillic.
  if (r >= 0x400 && r <= 0x40F) return r + 0x50;  // Ѐ..Џ, Ё included
  if (r >= 0x410 && r <= 0x42F) return r + 0x20;  // А..Я
  if (r == 0x4C0) return 0x4CF;                   // Ӏ
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F)) {
    return even ? r + 1 : r;
  }
  if (r >= 0x4C1 && r <= 0x4CE) return even ? r : r + 1;
  if (r >= 0x400 && r <= 0x52F) return r;
  return LowerByUnicode(r);
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // A run of ASCII needs no decoding: copied at once, then its capitals lowered.
    if (const std::size_t ascii = AsciiPrefixLength(text); ascii > 0) {
      const std::size_t start = out.size();
      out.append(text.data(), ascii);
      for (std::size_t i = start; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 0x20);
      }
      text.remove_prefix(ascii);
      continue;
    }
    const DecodedRune d = DecodeRune(text);
    // A malformed byte comes back from the decoder as U+FFFD and is written as its three bytes, so
    // the result can be longer than the input.
    AppendRune(out, ToLowerRune(d.rune));
    text.remove_prefix(d.size);
  }
  return out;
}

bool IsSpace(char32_t r) noexcept {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) noexcept {
  // Most texts start and end with a visible ASCII character: nothing to trim.
  const auto visibleAscii = [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!text.empty() && visibleAscii(text.front()) && visibleAscii(text.back())) return text;
  while (!text.empty()) {
    const DecodedRune d = DecodeRune(text);
    if (!IsSpace(d.rune)) break;
    text.remove_prefix(d.size);
  }
  // Trailing side: step back over one character at a time.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Steps back over continuation bytes to a possible lead byte, looking at no more than four
    // bytes, the longest encoding.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const DecodedRune d = DecodeRune(text.substr(start));
    // The decoded character must end exactly at the end of the text. For "a" followed by a lone 85
    // byte, the step back lands on "a" with size 1, which falls short, so the stray byte stays and
    // is not mistaken for the blank U+0085.
    if (start + d.size != text.size() || !IsSpace(d.rune)) break;
    text.remove_suffix(d.size);
  }
  return text;
}

}  // namespace veil::utf8
