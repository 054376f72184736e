#pragma once
// %XX escapes, as URLs and gRPC status messages carry them.

#include <optional>
#include <string>
#include <string_view>

namespace veil {

struct PercentDecoding {
  bool plusAsSpace = false;   // "+" stands for a blank (query strings)
  bool keepMalformed = false;  // a malformed escape stays as it is instead of failing the text
};

// The decoded text; nullopt when an escape is malformed and `keepMalformed` is off.
std::optional<std::string> PercentDecode(std::string_view text, PercentDecoding how = {});

}  // namespace veil
