#pragma once
// URLs as failures may name them in the log.

#include <string>
#include <string_view>

namespace veil {

// `url` with the value of every "accessToken" query parameter replaced by "xxxxx". A caller
// may send its token in the query, and the URL of a request that failed goes into the log.
// Everything else stays byte for byte.
std::string RedactedUrl(std::string_view url);

}  // namespace veil
