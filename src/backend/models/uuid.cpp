/*
 * Converts UUIDs between 16 raw bytes and text. Parsing picks the accepted form by length alone,
 * strips any wrapper, and leaves the digits to ReadDigits, so a new form needs a length of its own
 * or a further check within its case.
 */
#include "backend/models/uuid.h"

#include <cctype>

#include <fmt/format.h>

#include "common/error.h"
#include "common/hex.h"

namespace veil::backend::models {
namespace {

// Reads 16 bytes from 32 hex digits; `hyphens` says whether the 8-4-4-4-12 separators sit between them.
boost::uuids::uuid ReadDigits(std::string_view text, bool hyphens) {
  // The fixed indexes rely on the caller having checked the length: 36 characters with hyphens, 32
  // without.
  if (hyphens && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) {
    throw veil::Error("invalid UUID format");
  }
  boost::uuids::uuid id{};
  std::size_t at = 0;
  for (auto& byte : id) {
    // Each group has an even number of digits, so a hyphen can only stand before a pair. After
    // four bytes `at` is 8 and steps to 9.
    if (hyphens && (at == 8 || at == 13 || at == 18 || at == 23)) ++at;
    const std::optional<std::uint8_t> value = HexByte(text[at], text[at + 1]);
    if (!value) throw veil::Error("invalid UUID format");
    byte = *value;
    at += 2;
  }
  return id;
}

}  // namespace

std::string UUIDText(const boost::uuids::uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Byte indexes, not text positions: hyphens before bytes 4, 6, 8 and 10 land at characters 8,
    // 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[id.data[i] >> 4]);
    text.push_back(kDigits[id.data[i] & 0x0f]);
  }
  return text;
}

boost::uuids::uuid ParseUUID(std::string_view text) {
  switch (text.size()) {
    case 36:
      return ReadDigits(text, true);
    case 36 + 9: {
      constexpr std::string_view kPrefix = "urn:uuid:";
      std::string prefix(text.substr(0, kPrefix.size()));
      // Only the copy is lowered, so the prefix matches in either case while the error quotes the
      // text as given.
      for (auto& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (prefix != kPrefix) throw veil::Error("invalid urn prefix: " + std::string(text.substr(0, kPrefix.size())));
      return ReadDigits(text.substr(kPrefix.size()), true);
    }
    case 36 + 2:
      if (text.front() != '{' || text.back() != '}') throw veil::Error("invalid UUID format");
      return ReadDigits(text.substr(1, 36), true);
    case 32:
      return ReadDigits(text, false);
    default:
      throw veil::Error(fmt::format("invalid UUID length: {}", text.size()));
  }
}

}  // namespace veil::backend::models
