// The CORS origin matchers. Input: the allowed entry, a line feed, the request's origin.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/origin_match.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view entry = input.substr(0, newline);
  const std::string_view origin = input.substr(newline + 1);
  (void)veil::http::MatchSubdomain(origin, entry);
  const bool matched = veil::http::MatchOriginPattern(entry, origin);
  // A pattern without wildcards matches exactly itself.
  if (entry.find_first_of("*?") == std::string_view::npos && matched != (entry == origin)) __builtin_trap();
  // "*" matches everything.
  if (!veil::http::MatchOriginPattern("*", origin)) __builtin_trap();
  return 0;
}
