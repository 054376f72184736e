#pragma once
// Hexadecimal digit pairs, as percent escapes and UUIDs spell bytes.

#include <cstdint>
#include <optional>

namespace veil {

// The value of one hexadecimal digit (either case); -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte two hexadecimal digits spell; nullopt when either is not a digit.
constexpr std::optional<std::uint8_t> HexByte(char high, char low) {
  const int h = HexDigitValue(high), l = HexDigitValue(low);
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<std::uint8_t>(h * 16 + l);
}

}  // namespace veil
