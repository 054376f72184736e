#pragma once
// Everything one request's handlers and middlewares share: the request, the answer
// being built, the matched route, the per-request stores and the executor the
// request runs on. A Context lives for one request; it is never shared between
// requests and must not be captured by work that outlives the request.

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>

#include "http/request.h"
#include "http/response.h"
#include "http/store.h"

namespace veil::http {

class Context {
 public:
  Context(Request request, boost::asio::any_io_executor executor, bool debug);

  Request& request() noexcept { return request_; }
  const Request& request() const noexcept { return request_; }
  Response& response() noexcept { return response_; }
  const Response& response() const noexcept { return response_; }
  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }

  // The matched route's pattern ("/*" for the catch-all); empty when no route matched.
  const std::string& RoutePattern() const noexcept { return pattern_; }
  // The part of the path matched by a trailing "*" of the pattern.
  const std::string& WildcardParam() const noexcept { return wildcard_; }
  void SetRoute(std::string pattern, std::string wildcard);

  // Whether the router runs in debug (development) mode.
  bool Debug() const noexcept { return debug_; }

  // The router's per-request key/value store ("AccessToken", "UserID", ...).
  Store& Values() noexcept { return values_; }
  const Store& Values() const noexcept { return values_; }
  // Values attached to the request's context ("instructions", ...).
  Store& RequestValues() noexcept { return requestValues_; }
  const Store& RequestValues() const noexcept { return requestValues_; }

  // Commits an answer. JSON: "application/json", the JSON text and a line end;
  // indented by two blanks in debug mode or when the query holds "pretty".
  // Object members are written in ascending order of their names, as decoded answers are.
  void JSON(int status, const boost::json::value& value);
  // The same, but members keep the order they were built in: for bodies whose member order
  // is fixed, such as the error bodies.
  void JSONRecord(int status, const boost::json::value& value);
  // Whether JSON answers are indented (debug mode, or "pretty" in the query).
  bool IndentsJSON() const;
  // Status only, no body.
  void NoContent(int status);
  // A body of the given content type.
  void Blob(int status, std::string_view contentType, std::string body);
  // A redirect to `location` with status 3xx.
  void Redirect(int status, std::string location);

 private:
  Request request_;
  Response response_;
  boost::asio::any_io_executor executor_;
  bool debug_;
  std::string pattern_;
  std::string wildcard_;
  Store values_;
  Store requestValues_;
};

}  // namespace veil::http
