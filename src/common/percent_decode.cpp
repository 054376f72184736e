/*
 * Decodes in a single pass, so text produced by an escape is not decoded again: "%2541" gives
 * "%41".
 */
#include "common/percent_decode.h"

#include "common/hex.h"

namespace veil {

std::optional<std::string> PercentDecode(std::string_view text, PercentDecoding how) {
  // Most paths and queries hold nothing to decode: they are copied whole.
  const std::size_t first = how.plusAsSpace ? text.find_first_of("%+") : text.find('%');
  if (first == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, first));
  for (std::size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so "%4" at the end is malformed.
      const std::optional<std::uint8_t> byte = i + 2 < text.size() ? HexByte(text[i + 1], text[i + 2]) : std::nullopt;
      if (byte) {
        out.push_back(static_cast<char>(*byte));
        i += 2;
        continue;
      }
      if (!how.keepMalformed) return std::nullopt;
      // The percent sign alone is kept and the scan goes on at the next character, so "%%41"
      // becomes "%A".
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
