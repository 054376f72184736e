/*
 * Picks a handler by method and path and runs it inside the middleware chain. Add files each route
 * under an exact path or a wildcard prefix; Find tries the exact paths first and falls back to a
 * handler that throws. Serve turns an exception that leaves the chain into an answer. Find returns
 * pointers into the router's own containers, so registration has to be finished before serving
 * starts.
 */
#include "http/router.h"

#include <algorithm>
#include <exception>

#include "common/error.h"
#include "http/error_handler.h"
#include "http/http_error.h"

namespace veil::http {

Router::Router(bool debug) : debug_(debug) {
  methodNotAllowed_ = [](Context& context) -> boost::asio::awaitable<void> {
    std::string allow;
    for (auto m : kRouterMethods) {
      if (!allow.empty()) allow += ", ";
      allow += m;
    }
    context.response().headers.Set("Allow", std::move(allow));
    throw HttpError(405, "Method Not Allowed");
    // Never reached, but it makes the lambda a coroutine: the exception is thrown when the result
    // is awaited, not when the handler is called.
    co_return;
  };
  notFound_ = [](Context&) -> boost::asio::awaitable<void> {
    throw HttpError(404, "Not Found");
    co_return;
  };
}

void Router::Add(std::string_view method, std::string pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') pattern.insert(pattern.begin(), '/');
  auto star = pattern.find('*');
  if (star == std::string::npos) {
    // Registering the same method and pattern again replaces the earlier handler.
    static_[pattern][std::string(method)] = std::move(handler);
    return;
  }
  // `star` is the first "*", so "/a*b" and "/a**" are both refused.
  if (star != pattern.size() - 1) throw veil::Error("route pattern may hold \"*\" only at its end: " + pattern);
  std::string prefix = pattern.substr(0, star);
  auto it = std::find_if(wildcards_.begin(), wildcards_.end(),
                         [&](const WildcardRoute& r) { return r.prefix == prefix; });
  if (it == wildcards_.end()) {
    wildcards_.push_back(WildcardRoute{prefix, pattern, {}});
    std::stable_sort(wildcards_.begin(), wildcards_.end(), [](const WildcardRoute& a, const WildcardRoute& b) {
      return a.prefix.size() > b.prefix.size();
    });
    // Sorting moved the elements, so the new route has to be looked up again.
    it = std::find_if(wildcards_.begin(), wildcards_.end(),
                      [&](const WildcardRoute& r) { return r.prefix == prefix; });
  }
  it->byMethod[std::string(method)] = std::move(handler);
}

void Router::Any(const std::string& pattern, const Handler& handler) {
  for (auto method : kRouterMethods) Add(method, pattern, handler);
}

void Router::Use(std::shared_ptr<const Middleware> member) { chain_.Append(std::move(member)); }

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  bool pathKnown = false;
  if (auto s = static_.find(path); s != static_.end()) {
    pathKnown = true;
    // An exact path without this method does not end the search; a wildcard route may still take
    // the request.
    if (auto h = s->second.find(method); h != s->second.end()) return Match{&h->second, s->first, {}};
  }
  for (const auto& route : wildcards_) {
    if (!path.starts_with(route.prefix)) continue;
    pathKnown = true;
    if (auto h = route.byMethod.find(method); h != route.byMethod.end()) {
      // With prefix "/files/", the path "/files/a/b" leaves "a/b" as the wildcard.
      return Match{&h->second, route.pattern, std::string(path.substr(route.prefix.size()))};
    }
  }
  return Match{pathKnown ? &methodNotAllowed_ : &notFound_, {}, {}};
}

boost::asio::awaitable<Response> Router::Serve(Request request, boost::asio::any_io_executor executor) const {
  Context context(std::move(request), std::move(executor), debug_);
  // The request has been moved into the context, so method and path are read from there.
  Match match = Find(context.request().method, context.request().path);
  context.SetRoute(std::move(match.pattern), std::move(match.wildcard));
  std::exception_ptr failure;
  try {
    co_await chain_.Run(context, *match.handler);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) AnswerFailure(context, failure);
  co_return std::move(context.response());
}

}  // namespace veil::http
