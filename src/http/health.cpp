/*
 * Registers two coroutine handlers that answer without waiting on anything; an empty `nodeID` also
 * matches a request lacking the parameter.
 */
#include "http/health.h"

#include <boost/json/string.hpp>

namespace veil::http {

void AddHealthCheck(Router& router, std::string nodeID) {
  // The coroutine reads nodeID through the closure, so the stored handler must outlive its calls.
  router.Add("GET", "/ping", [nodeID = std::move(nodeID)](Context& context) -> boost::asio::awaitable<void> {
    if (context.request().query.Get("service_node_id") != nodeID) {
      context.JSON(400, boost::json::string("service_node_id is not equal to executed one in this instance"));
    } else {
      context.NoContent(204);
    }
    co_return;
  });
  router.Add("GET", "/healthCheck", [](Context& context) -> boost::asio::awaitable<void> {
    context.NoContent(204);
    co_return;
  });
}

}  // namespace veil::http
