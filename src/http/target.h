#pragma once
// The request target as received: its path (percent-decoded, for routing) and its
// query parameters (decoded the way HTML forms encode them).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veil::http {

// Query parameters in order of appearance; a name may occur more than once.
class QueryParams {
 public:
  using Param = std::pair<std::string, std::string>;

  // Parses "a=1&b=x+y&c": pairs split at "&", name and value at the first "=", "+"
  // as a blank and %XX escapes decoded. A pair that holds ";" or an invalid escape
  // is skipped, as is an empty pair.
  static QueryParams Parse(std::string_view rawQuery);
  // The same pairs handed to `visit(name, value)` one by one, none of them kept.
  static void ForEach(std::string_view rawQuery, const std::function<void(std::string&&, std::string&&)>& visit);

  // The first value of `name` (matched exactly); empty when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  const std::vector<Param>& All() const noexcept { return params_; }

  void Add(std::string name, std::string value) { params_.emplace_back(std::move(name), std::move(value)); }

 private:
  std::vector<Param> params_;
};

struct ParsedTarget {
  std::string path;      // percent-decoded, always starting with "/"
  std::string rawQuery;  // the text after the first "?", undecoded
};

// Splits an origin-form target ("/a%20b?x=1") or an absolute-form one
// ("http://host/a?x=1"). Returns nullopt for a target that is neither, holds a "#", or
// whose path holds an invalid escape.
std::optional<ParsedTarget> ParseTarget(std::string_view target);

}  // namespace veil::http
