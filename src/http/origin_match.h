#pragma once
// Matching a request's Origin against the configured allowed origins.

#include <string_view>

namespace veil::http {

// Whether `origin` matches the allowed entry `entry` written as a wildcard
// subdomain ("https://*.example.com"): same scheme, then the host labels compared
// from the right until the entry's "*".
bool MatchSubdomain(std::string_view origin, std::string_view entry);

// Whether `text` matches `pattern` as a whole, "*" matching any run of characters and
// "?" any one character; everything else literal.
bool MatchOriginPattern(std::string_view pattern, std::string_view text);

}  // namespace veil::http
