#pragma once
// Decoding the first JSON value of a body, as a streaming decoder reads it.

#include <optional>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

namespace veil::json {

// The first JSON value of `text`; what follows it is ignored. nullopt for a text that is
// empty or only JSON white space. A "\u" escape of half a UTF-16 surrogate pair without
// its other half decodes as U+FFFD, as browsers' and Go's decoders read it (browsers
// write such escapes for strings cut inside a pair). Throws veil::Error for malformed
// JSON and for a number beyond the range of a double (1e400), as Go's decoder refuses it.
// The value's memory comes from `storage` (by default the heap).
std::optional<boost::json::value> DecodeFirstValue(std::string_view text, boost::json::storage_ptr storage = {});

}  // namespace veil::json
