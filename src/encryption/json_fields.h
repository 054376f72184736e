#pragma once
// Applying a text transformation to the fields of a JSON document named by field
// paths: "name", "channel.description", "records[].title". A path is split at every
// "."; a segment containing "[]" names an array (by the text before the first "[]")
// whose elements are visited in order. Nothing here is an error: whatever a path does
// not reach, or a transformation declines, is left as it is.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace veil::encryption {

// Returns the new text, or nothing to leave the value unchanged.
using Transformation = std::function<std::optional<std::string>(std::string_view)>;

// Walks one path from the root of `document`, replacing each text it reaches by f's
// result:
//  - a plain segment followed by more segments descends into an object member, the last
//    plain segment names the text member to change;
//  - at an array segment each element is visited in order: a text element is changed
//    (whatever follows the segment); an object element gets, when exactly one segment
//    follows, its text member of that exact name changed, otherwise the rest of the
//    path walked inside it (the empty rest meaning the member named ""); any other kind
//    of element ends the walk;
//  - a missing member or a value of another kind ends the walk.
void modifyField(boost::json::object& document, std::string_view path, const Transformation& f);

// Whether `path` names a member of the root itself (one segment, no array): such paths
// reach exactly the member of that name, whatever the document.
bool NamesRootMember(std::string_view path);

// modifyField for each path in order; every path starts at the root, and a path listed
// twice is applied twice. Returns `document`.
boost::json::object& ModifyFields(boost::json::object& document, std::span<const std::string> paths,
                                  const Transformation& f);

}  // namespace veil::encryption
