#include "search/noise_filter.h"

#include "common/utf8.h"

namespace veil::search {
namespace {

bool IsKeptAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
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
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80) {
      if (IsKeptAscii(first)) {
        out.push_back(static_cast<char>(first));
      } else {
        out.append(replacement);
      }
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
