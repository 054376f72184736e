#include "common/percent_decode.h"

#include "common/hex.h"

namespace veil {

std::optional<std::string> PercentDecode(std::string_view text, PercentDecoding how) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const std::optional<std::uint8_t> byte = i + 2 < text.size() ? HexByte(text[i + 1], text[i + 2]) : std::nullopt;
      if (byte) {
        out.push_back(static_cast<char>(*byte));
        i += 2;
        continue;
      }
      if (!how.keepMalformed) return std::nullopt;
      out.push_back(c);
    } else if (c == '+' && how.plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace veil
