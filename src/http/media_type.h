#pragma once
// Media type values, as in Content-Type ("multipart/form-data; boundary=x") and
// Content-Disposition ("form-data; name=\"a\"").

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veil::http {

struct MediaType {
  std::string type;  // "type/subtype" or a bare token, lower-cased
  std::vector<std::pair<std::string, std::string>> params;  // lower-cased names, unquoted values

  // The value of the parameter `name` (lower-case); nullopt when absent.
  std::optional<std::string_view> Param(std::string_view name) const;
};

// Reads a type (a token, optionally "/" and a second token) and its "; name=value"
// parameters, each value a token or a quoted string with backslash escapes. Trailing
// semicolons are allowed. Returns nullopt for anything else, including a parameter
// named twice.
std::optional<MediaType> ParseMediaType(std::string_view text);

}  // namespace veil::http
