#pragma once
// Where a request carries its access token.

#include <string>

#include "http/request.h"

namespace veil::http::middleware {

// The access token of `request`, possibly empty:
//  1. the "Authorization" header; a value starting with "Bearer " (this exact case,
//     one blank) loses those 7 characters, any other value is kept whole;
//  2. when that gives nothing, the "accessToken" header;
//  3. when still nothing, the first "accessToken" query parameter (name matched exactly).
std::string GetAccessToken(const Request& request);

}  // namespace veil::http::middleware
