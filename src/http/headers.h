#pragma once
// An ordered list of header fields whose names are compared without regard to
// letter case. Names keep the case they were added with, so answers carry header
// names exactly as the code wrote them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veil::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`; empty when absent.
  std::string_view Get(std::string_view name) const;
  // Every value of `name` in order of addition.
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Appends one more field (an existing one of the same name stays).
  void Add(std::string name, std::string value);
  // Replaces every field of `name` with this one value, at the first one's position.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);

  const std::vector<Field>& Fields() const noexcept { return fields_; }
  bool Empty() const noexcept { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// `value` without the blanks (spaces and tabs) around it, as field values are read.
inline std::string_view TrimBlanks(std::string_view value) noexcept {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// ASCII case-insensitive equality, as header names are compared. Inline: a request's
// headers are matched against lists of names some seventy times, nearly always told
// apart by their lengths alone.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace veil::http
