#include "gateway/body_rules.h"

#include <vector>

#include <fmt/format.h>

#include "common/utf8.h"

namespace veil::gateway {
namespace {

// The segments are views into path, which must outlive them. An empty path gives one empty
// segment, so the result has at least one element.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    segments.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return segments;
    start = dot + 1;
  }
}

// Rebuilds the path from segment `from` on for the recursive call; a `from` past the end gives an
// empty text.
std::string Join(const std::vector<std::string_view>& segments, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < segments.size(); ++i) {
    if (i > from) joined.push_back('.');
    joined.append(segments[i]);
  }
  return joined;
}

Error TypeError(std::string_view segment) { return Error(fmt::format("invalid validation type field {}", segment)); }

void TestLength(const boost::json::string& text, std::string_view path, const backend::models::Validation& rule) {
  const auto length = static_cast<std::int64_t>(utf8::RuneCount(std::string_view(text.data(), text.size())));
  // Both bounds are inclusive: with Min 3 and Max 5, lengths 3 and 5 pass and 2 fails.
  if (rule.Min > 0 && length < rule.Min) {
    throw LengthRuleError(fmt::format("{} invalid {} length {} < {}", kValidationError, path, length, rule.Min));
  }
  if (rule.Max > 0 && length > rule.Max) {
    throw LengthRuleError(fmt::format("{} invalid {} length {} > {}", kValidationError, path, length, rule.Max));
  }
}

const boost::json::value* Member(const boost::json::object& object, std::string_view name) {
  return object.if_contains(boost::json::string_view(name.data(), name.size()));
}

void ValidateArray(const boost::json::array& items, std::string_view segment, const std::vector<std::string_view>& segments,
                   std::size_t index, std::string_view path, const backend::models::Validation& rule) {
  // Segments left after the array: for "items[].name" it is 1 and the member is read directly; for
  // "items[].meta.title" it is 2 and "meta.title" goes back to validateBody, whose length messages
  // then name that shorter path.
  const std::size_t following = segments.size() - index - 1;
  for (const auto& element : items) {
    if (element.is_object()) {
      if (following == 1) {
        const auto* text = Member(element.get_object(), segments.back());
        if (!text || !text->is_string()) throw TypeError(segment);
        TestLength(text->get_string(), path, rule);
      } else {
        const std::string rest = Join(segments, index + 1);
        if (!rest.empty()) validateBody(&element.get_object(), rest, rule);
      }
    } else if (element.is_string()) {
      TestLength(element.get_string(), path, rule);
    } else {
      throw TypeError(segment);
    }
  }
}

}  // namespace

void validateBody(const boost::json::object* body, std::string_view path, const backend::models::Validation& rule) {
  if (!body) return;
  const auto segments = Split(path);
  const boost::json::object* current = body;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    // For "items[]" the marker is at 5, so the member looked up is "items", while error messages
    // keep the segment with its brackets.
    const std::size_t marker = segment.find("[]");
    if (marker != std::string_view::npos) {
      const auto* member = Member(*current, segment.substr(0, marker));
      if (!member || !member->is_array()) return;
      ValidateArray(member->get_array(), segment, segments, i, path, rule);
      // ValidateArray has dealt with the remaining segments for each element, so the walk must not
      // go on.
      return;
    }
    const auto* member = Member(*current, segment);
    if (!member) return;
    // The last segment must hold a text; on the way there, a member that is no object ends the
    // walk without an error.
    if (i + 1 == segments.size()) {
      if (!member->is_string()) throw TypeError(segment);
      TestLength(member->get_string(), path, rule);
      return;
    }
    if (!member->is_object()) return;
    current = &member->get_object();
  }
}

}  // namespace veil::gateway
