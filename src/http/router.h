#pragma once
// Routes by method and path, one chain around every route, and central error
// handling. Built once, then only read: Serve may run for many requests at once.
//
// Matching: a route registered for the exact path and method wins; otherwise the
// route with the longest "<prefix>*" pattern whose prefix starts the path and which
// is registered for the method. A path that some route takes for other methods only
// gives 405 "Method Not Allowed"; a path no route takes gives 404 "Not Found". Both
// run through the chain like any handler, with an empty route pattern.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/context.h"
#include "http/handler.h"
#include "http/request.h"
#include "http/response.h"

namespace veil::http {

// The eleven methods a route registered with Any answers.
inline constexpr std::array<std::string_view, 11> kRouterMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PROPFIND", "PUT", "TRACE", "REPORT"};

class Router {
 public:
  // `debug` selects development behaviour: indented JSON answers and the "error"
  // member in error bodies.
  explicit Router(bool debug);

  bool Debug() const noexcept { return debug_; }

  // Registers `handler` for `method` and `pattern`. A pattern not starting with "/"
  // gets one ("*" is "/*"). A "*" is allowed only as the last character and matches
  // any rest of the path (WildcardParam). Throws veil::Error for other patterns.
  void Add(std::string_view method, std::string pattern, Handler handler);
  // Registers `handler` for each of the eleven router methods.
  void Any(const std::string& pattern, const Handler& handler);

  // Appends a chain member (the first appended runs outermost).
  void Use(std::shared_ptr<const Middleware> member);

  // Builds the Context for `request` on `executor`, routes it, runs the chain and the
  // handler, and returns the answer; a failure that leaves the chain is answered too.
  // Never throws.
  boost::asio::awaitable<Response> Serve(Request request, boost::asio::any_io_executor executor) const;

 private:
  struct Match {
    const Handler* handler = nullptr;
    std::string pattern;
    std::string wildcard;
  };
  struct WildcardRoute {
    std::string prefix;
    std::string pattern;
    std::map<std::string, Handler, std::less<>> byMethod;
  };

  Match Find(std::string_view method, std::string_view path) const;

  bool debug_;
  Chain chain_;
  std::map<std::string, std::map<std::string, Handler, std::less<>>, std::less<>> static_;
  std::vector<WildcardRoute> wildcards_;  // longest prefix first
  Handler methodNotAllowed_;
  Handler notFound_;
};

}  // namespace veil::http
