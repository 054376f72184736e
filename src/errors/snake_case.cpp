#include "errors/snake_case.h"

#include <re2/re2.h>

#include "common/utf8.h"

namespace veil::errors {

std::string ToSnakeCase(std::string_view name) {
  // A capital that starts a run of small letters begins a word; so does a capital
  // after a small letter or digit.
  static const RE2 wordStart("(.)([A-Z][a-z]+)");
  static const RE2 caseChange("([a-z0-9])([A-Z])");
  std::string text(name);
  RE2::GlobalReplace(&text, wordStart, "\\1_\\2");
  RE2::GlobalReplace(&text, caseChange, "\\1_\\2");
  return utf8::ToLower(text);
}

}  // namespace veil::errors
