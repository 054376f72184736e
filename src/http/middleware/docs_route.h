#pragma once
// The API documentation route (development mode only): GET "/swagger/*".

#include "http/router.h"

namespace veil::http::middleware {

inline constexpr std::string_view kDocsPrefix = "/swagger/";

// Registers GET "/swagger/*". The rest of the path names the file: empty → 301 to
// "/swagger/index.html"; "index.html" → the HTML page; "doc.json" → the OpenAPI
// description; anything else → 404 "Not Found".
void AddDocsRoute(Router& router);

}  // namespace veil::http::middleware
