#pragma once
// UUID text as the backends exchange it.

#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace veil::backend::models {

// The canonical form: 36 characters, lower-case hexadecimal in groups 8-4-4-4-12.
std::string UUIDText(const boost::uuids::uuid& id);

// Accepts the canonical form in either letter case, the same wrapped in braces or
// prefixed with "urn:uuid:", and the 32 digits without hyphens. Throws veil::Error
// ("invalid UUID length: <n>" or "invalid UUID format") on anything else.
boost::uuids::uuid ParseUUID(std::string_view text);

}  // namespace veil::backend::models
