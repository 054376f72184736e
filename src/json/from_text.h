#pragma once
// A JSON text rewritten into the service's compact form (writer.h) straight from the
// text, without building it as values first: the proxy passes most answers through
// unchanged, and parsing them into values only to write them out again cost about a
// fifth of such a request.

#include <optional>
#include <string>
#include <string_view>

namespace veil::json {

enum class TopLevel { anyValue, object };

// What Write(parse(text)) gives, byte for byte, with one line feed at the end. nullopt
// when the text holds something this path leaves to the parser: an escape in a text, a
// name given twice, nesting deeper than 16, a number the parser rejects, anything that
// is not JSON, anything after the value, or (with TopLevel::object) a value that is not
// an object. The caller then parses the text as before and gets the same answer or error
// from there.
std::optional<std::string> WriteFromText(std::string_view text, TopLevel expected = TopLevel::anyValue);

}  // namespace veil::json
