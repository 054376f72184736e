/*
 * Follows a dotted path through a JSON document and replaces the texts at its end in place.
 * Control runs from ModifyFields through modifyField, which splits the path, to Walk, which steps
 * a pointer down through objects and calls itself for objects inside arrays. The segments are
 * views into the path's own characters, so the path must stay alive and unchanged until the walk
 * returns.
 */
#include "encryption/json_fields.h"

#include <vector>

#include <boost/json/value.hpp>

namespace veil::encryption {
namespace {

constexpr std::string_view kArrayMarker = "[]";

using Segments = std::span<const std::string_view>;

void Apply(boost::json::value& text, const Transformation& f) {
  boost::json::string& s = text.get_string();
  // The transformation has finished with its view of s before s is overwritten. An empty optional
  // leaves the text alone, while an empty string replaces it with empty text.
  if (std::optional<std::string> result = f(std::string_view(s.data(), s.size()))) s = std::string_view(*result);
}

void ApplyToMember(boost::json::object& object, std::string_view name, const Transformation& f) {
  boost::json::value* member = object.if_contains(name);
  if (member != nullptr && member->is_string()) Apply(*member, f);
}

void Walk(boost::json::object& root, Segments s, const Transformation& f) {
  // The rest of a path that ends with an array segment is the empty path: one empty segment.
  static constexpr std::string_view kEmptyPath[] = {std::string_view()};

  boost::json::object* m = &root;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view segment = s[i];
    if (const std::size_t marker = segment.find(kArrayMarker); marker != std::string_view::npos) {
      // Only the part before the marker is looked up, so "records[]x" finds "records" as well.
      boost::json::value* member = m->if_contains(segment.substr(0, marker));
      if (member == nullptr || !member->is_array()) return;
      for (boost::json::value& element : member->get_array()) {
        if (element.is_object()) {
          // The last segment is taken here as a literal name: for "a[].b[]", i is 0 and n is 2, so
          // the text member called "b[]" is changed and no array "b" is visited.
          if (i + 2 == n) {
            ApplyToMember(element.get_object(), s[n - 1], f);
          } else if (i + 1 == n) {
            Walk(element.get_object(), Segments(kEmptyPath), f);
          } else {
            Walk(element.get_object(), s.subspan(i + 1), f);
          }
        } else if (element.is_string()) {
          Apply(element, f);
        } else {
          // Earlier elements keep their changes: in ["a", 1, "b"] only "a" is transformed. Inside
          // a nested walk this ends that level alone, and the outer loop goes on with its next
          // element.
          return;
        }
      }
      return;
    }
    if (i + 1 == n) {
      ApplyToMember(*m, segment, f);
      return;
    }
    boost::json::value* member = m->if_contains(segment);
    if (member == nullptr || !member->is_object()) return;
    m = &member->get_object();
  }
}

}  // namespace

void modifyField(boost::json::object& document, std::string_view path, const Transformation& f) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    // Empty segments are kept: "a..b" gives "a", "" and "b", and an empty path gives one empty
    // segment, so the list never ends up empty.
    segments.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  Walk(document, segments, f);
}

bool NamesRootMember(std::string_view path) {
  return path.find('.') == std::string_view::npos && path.find(kArrayMarker) == std::string_view::npos;
}

boost::json::object& ModifyFields(boost::json::object& document, std::span<const std::string> paths,
                                  const Transformation& f) {
  for (const std::string& path : paths) modifyField(document, path, f);
  return document;
}

}  // namespace veil::encryption
