/*
 * Serves the API documentation from constants through one wildcard route, whose handler picks the
 * answer by the part of the path that the wildcard matched.
 */
#include "http/middleware/docs_route.h"

#include <string>

#include "http/http_error.h"
#include "http/middleware/docs_assets.h"

namespace veil::http::middleware {

void AddDocsRoute(Router& router) {
  router.Add("GET", std::string(kDocsPrefix) + "*", [](Context& context) -> boost::asio::awaitable<void> {
    const std::string& name = context.WildcardParam();
    if (name.empty()) {
      context.Redirect(301, std::string(kDocsPrefix) + "index.html");
    } else if (name == "index.html") {
      context.Blob(200, "text/html; charset=utf-8", std::string(kDocsIndexPage));
    } else if (name == "doc.json") {
      context.Blob(200, "application/json; charset=utf-8", std::string(kOpenAPIDocument));
    } else {
      // Thrown, not written as an answer, so it travels outward as a returned failure.
      throw HttpError(404, "Not Found");
    }
    co_return;
  });
}

}  // namespace veil::http::middleware
