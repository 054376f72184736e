/*
 * Stores fields in a flat vector and finds them by linear, case-insensitive scan, which preserves
 * order and duplicates. Lookups return views into the stored strings, so a later Add, Set or Del
 * may leave them dangling.
 */
#include "http/headers.h"

#include <algorithm>

namespace veil::http {

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  // An absent field and one with an empty value look alike here; Has tells them apart.
  return {};
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (EqualsIgnoreCase(n, name)) out.emplace_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

namespace {

// Requests and answers carry about a dozen fields; one allocation instead of growing 1, 2, 4, 8, 16.
constexpr std::size_t kUsualFieldCount = 16;

void Append(std::vector<Headers::Field>& fields, std::string name, std::string value) {
  if (fields.capacity() == 0) fields.reserve(kUsualFieldCount);
  fields.emplace_back(std::move(name), std::move(value));
}

}  // namespace

void Headers::Add(std::string name, std::string value) { Append(fields_, std::move(name), std::move(value)); }

// With A: 1, B: 2, a: 3 stored, setting "a" to 9 leaves a: 9, B: 2.
void Headers::Set(std::string name, std::string value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
  if (first == fields_.end()) {
    Append(fields_, std::move(name), std::move(value));
    return;
  }
  first->first = std::move(name);
  first->second = std::move(value);
  // `name` has been moved from, so the sweep compares against the stored copy. That reference
  // stays valid because remove_if shifts only elements after `first`.
  const std::string& kept = first->first;
  auto rest = std::remove_if(first + 1, fields_.end(),
                             [&](const Field& f) { return EqualsIgnoreCase(f.first, kept); });
  fields_.erase(rest, fields_.end());
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

}  // namespace veil::http
