#include "search/noise_filter.h"

#include <array>
#include <cstddef>

#include "common/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veil::search {
namespace {

constexpr std::array<bool, 128> kKeptAscii = [] {
  std::array<bool, 128> kept{};
  for (int c = 0; c < 128; ++c) {
    kept[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
  }
  return kept;
}();

bool IsKeptCyrillic(char32_t rune) {
  constexpr char32_t kCapitalA = 0x0410, kSmallYa = 0x044F, kCapitalYo = 0x0401, kSmallYo = 0x0451;
  return (rune >= kCapitalA && rune <= kSmallYa) || rune == kCapitalYo || rune == kSmallYo;
}

}  // namespace

std::size_t KeptAsciiPrefixLength(std::string_view text) {
  std::size_t length = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time. Shifted by 0x80 minus the range's first byte, a range check
  // is one signed compare; bytes from 0x80 up (and those just below a range) shift to
  // values above it. Letters are checked with the lower-case bit set.
  const __m128i toDigits = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i pastDigits = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  const __m128i lowerCaseBit = _mm_set1_epi8(0x20);
  const __m128i toLetters = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i pastLetters = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i blank = _mm_set1_epi8(' ');
  for (; length + 16 <= text.size(); length += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + length));
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(bytes, toDigits), pastDigits);
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(bytes, lowerCaseBit), toLetters), pastLetters);
    const __m128i kept = _mm_or_si128(_mm_or_si128(digit, letter), _mm_cmpeq_epi8(bytes, blank));
    if (const unsigned notKept = ~static_cast<unsigned>(_mm_movemask_epi8(kept)) & 0xFFFF; notKept != 0) {
      return length + static_cast<std::size_t>(__builtin_ctz(notKept));
    }
  }
#endif
  while (length < text.size()) {
    const auto c = static_cast<unsigned char>(text[length]);
    if (c >= 0x80 || !kKeptAscii[c]) break;
    ++length;
  }
  return length;
}

std::string ReplaceNoise(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Most of a text is letters, digits and blanks: copied a run at a time.
    if (const std::size_t kept = KeptAsciiPrefixLength(text); kept > 0) {
      out.append(text.data(), kept);
      text.remove_prefix(kept);
      continue;
    }
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      out.append(replacement);
      text.remove_prefix(1);
      continue;
    }
    // An invalid byte decodes as U+FFFD, which is noise like any other symbol.
    const utf8::DecodedRune decoded = utf8::DecodeRune(text);
    if (IsKeptCyrillic(decoded.rune)) {
      out.append(text.substr(0, decoded.size));
    } else {
      out.append(replacement);
    }
    text.remove_prefix(decoded.size);
  }
  return out;
}

}  // namespace veil::search
