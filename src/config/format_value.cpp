/*
 * Turns typed configuration values into text for log lines and hides text that may hold secrets.
 * CountRunes does the byte scan for both masks: StarMask needs the count itself, while PathMask,
 * through IsRelativePath, only needs to know whether the scan failed. Durations are handed on to
 * FormatDuration.
 */
#include "config/format_value.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace veil::config {
namespace {

// Counts code points; nullopt-like -1 when the text is not valid UTF-8.
long CountRunes(std::string_view text) {
  long count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xE2 gives 3, while a stray continuation byte such
    // as 0x80 gives 0 and ends the scan with -1.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // The length is checked before the loop below, so text[i + k] cannot read past the end when a
    // sequence is cut short.
    if (len == 0 || i + len > text.size()) return -1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
    }
    i += len;
    ++count;
  }
  return count;
}

bool IsRelativePath(std::string_view text) {
  if (CountRunes(text) < 0) return false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;  // line breaks rule out PEM texts
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    // For "a/b/" the elements are "a", "b" and then an empty one, because start may equal
    // text.size(); that is how a trailing slash is refused.
    const std::string_view element = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string FormatValue(bool value) { return value ? "true" : "false"; }
std::string FormatValue(std::int64_t value) { return fmt::format("{}", value); }
std::string FormatValue(std::uint64_t value) { return fmt::format("{}", value); }
std::string FormatValue(Duration value) { return FormatDuration(value); }
std::string FormatValue(const std::vector<std::string>& items) { return fmt::format("[{}]", fmt::join(items, " ")); }

std::string FormatReal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.6f}", value);
}

std::string StarMask(std::string_view text) {
  long runes = CountRunes(text);
  // The -1 must be replaced before the cast below, which would otherwise turn it into an enormous
  // length.
  if (runes < 0) runes = static_cast<long>(text.size());  // invalid UTF-8: one star per byte
  return std::string(static_cast<std::size_t>(runes), '*');
}

std::string PathMask(std::string_view text) {
  if (text.empty()) return "";
  if (IsRelativePath(text)) return std::string(text);
  return "*****";
}

}  // namespace veil::config
