#pragma once
// Runs a router over one request without sockets, for tests.

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "http/router.h"

namespace veil::http::testing {

inline Response RunRouter(const Router& router, Request request) {
  boost::asio::io_context io;
  std::optional<Response> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> { out = co_await router.Serve(std::move(request), io.get_executor()); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

// A request as the server would build it from method and target.
inline Request MakeRequest(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = target;
  auto parsed = ParseTarget(target);
  r.path = parsed->path;
  r.rawQuery = parsed->rawQuery;
  r.query = QueryParams::Parse(r.rawQuery);
  r.proto = "HTTP/1.1";
  r.host = "example.test";
  r.contentLength = 0;
  return r;
}

}  // namespace veil::http::testing
