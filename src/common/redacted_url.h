#pragma once
// URLs as failures may name them in the log.

#include <string>
#include <string_view>

namespace veil {

// `url` with the value of every "accessToken" query parameter replaced by "xxxxx" and the
// password of its authority ("user:password@") by "***". A caller may send its token in
// the query, an operator may write credentials into a configured address, and the URL of
// a request that failed goes into the log. Everything else stays byte for byte.
std::string RedactedUrl(std::string_view url);

}  // namespace veil
