#pragma once
// Handlers and middlewares.
//
// A Handler is a coroutine that answers one request through its Context. It reports
// a failure by throwing:
//  - HttpError: a failure carrying a status (405, 415, 400, ...);
//  - veil::Error (any other subclass): an ordinary failure, answered 500;
//  - anything else: an unexpected failure (a broken invariant), which a recovery
//    middleware may turn into its own answer. The router answers it 500 when
//    nothing did.
// The router's central error handling answers every failure that leaves the chain.
//
// A Middleware is one small unit of the chain. Handle either answers the request
// itself (and does not call `next`) or calls `co_await next()` exactly once to run
// the rest of the chain and the route's handler, optionally acting before and after.
// A middleware that acts only before may instead be a plain function returning
// `next()` (or `Answered()` when it answered): no coroutine frame of its own.
// Middlewares are shared by all requests and keep no per-request state of their own.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/context.h"

namespace veil::http {

using Handler = std::function<boost::asio::awaitable<void>(Context&)>;

class Middleware;

// Runs the rest of the chain after the current member, then the handler.
class Next {
 public:
  Next(const std::vector<std::shared_ptr<const Middleware>>& members, std::size_t position,
       const Handler& handler, Context& context) noexcept
      : members_(&members), position_(position), handler_(&handler), context_(&context) {}

  boost::asio::awaitable<void> operator()() const;

 private:
  const std::vector<std::shared_ptr<const Middleware>>* members_;
  std::size_t position_;
  const Handler* handler_;
  Context* context_;
};

// Nothing left to run: what a plain-function middleware returns once it has answered.
boost::asio::awaitable<void> Answered();

class Middleware {
 public:
  virtual ~Middleware() = default;
  virtual boost::asio::awaitable<void> Handle(Context& context, Next next) const = 0;
};

// The chain: middlewares in the order they were appended, the first outermost.
class Chain {
 public:
  void Append(std::shared_ptr<const Middleware> member) { members_.push_back(std::move(member)); }
  std::size_t Size() const noexcept { return members_.size(); }

  // Runs every member and finally `handler` for `context`.
  boost::asio::awaitable<void> Run(Context& context, const Handler& handler) const;

 private:
  std::vector<std::shared_ptr<const Middleware>> members_;
};

}  // namespace veil::http
