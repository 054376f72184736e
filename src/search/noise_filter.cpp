#include "search/noise_filter.h"

#include <array>
#include <cstddef>

#include "common/utf8.h"

namespace veil::search {
namespace {

constexpr std::array<bool, 128> kKeptAscii = [] {
  std::array<bool, 128> kept{};
  for (int c = 0; c < 128; ++c) {
    kept[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
  }
  return kept;
}();

// Length of the run of kept ASCII bytes at the start of `text`.
std::size_t KeptAsciiPrefixLength(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size()) {
    const auto c = static_cast<unsigned char>(text[length]);
    if (c >= 0x80 || !kKeptAscii[c]) break;
    ++length;
  }
  return length;
}

bool IsKeptCyrillic(char32_t rune) {
  constexpr char32_t kCapitalA = 0x0410, kSmallYa = 0x044F, kCapitalYo = 0x0401, kSmallYo = 0x0451;
  return (rune >= kCapitalA && rune <= kSmallYa) || rune == kCapitalYo || rune == kSmallYo;
}

}  // namespace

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
