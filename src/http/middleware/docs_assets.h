#pragma once
// The documentation page's two files, compiled into the program (no files or
// network needed at run time).

#include <string_view>

namespace veil::http::middleware {

// The OpenAPI 3 description of the gateway's own routes (openapi.json).
extern const std::string_view kOpenAPIDocument;
// A self-contained HTML page that loads "doc.json" and lists the routes.
extern const std::string_view kDocsIndexPage;

}  // namespace veil::http::middleware
