#pragma once
// Instruction loading: every request gets the video API's current instruction set,
// fetched at most once per expiration period.

#include <chrono>
#include <memory>
#include <string_view>

#include "backend/domain/domain.h"
#include "backend/models/models.h"
#include "cache/cache.h"
#include "http/handler.h"
#include "logger/logger.h"

namespace veil::http::middleware {

// The key of the instructions, both in the cache and in Context::RequestValues().
inline constexpr std::string_view kInstructionsKey = "instructions";

// The shared, read-only instruction set; one object per fetch, so its identity marks
// a set (handlers may key derived data, such as compiled patterns, on it).
using SharedInstructions = std::shared_ptr<const backend::models::Instructions>;

// The instructions InstructionsLoader left in the request's values; null when absent.
SharedInstructions RequestInstructions(const Context& context);

// Per request: takes the live cache entry "instructions", or fetches the set with
// GetInstructions and stores it for `expiration`; then puts it (a SharedInstructions)
// into context.RequestValues() under "instructions" and passes the request on. A
// failed fetch (veil::Error) is logged ("instructions middleware GetInstructions
// error: %v"), is not cached and is rethrown, which the router answers 500; the
// request goes no further. Concurrent requests finding no entry each fetch; the last
// one to finish writes the entry.
class InstructionsLoader final : public http::Middleware {
 public:
  InstructionsLoader(cache::Cache cache, std::shared_ptr<const backend::domain::ApiVideo> apiVideo,
                     logger::Logger logger, std::chrono::nanoseconds expiration);
  boost::asio::awaitable<void> Handle(Context& context, Next next) const override;

 private:
  // Fetches the set, keeps it, and runs the rest of the chain.
  boost::asio::awaitable<void> LoadThenRun(Context& context, Next next) const;

  cache::Cache cache_;
  std::shared_ptr<const backend::domain::ApiVideo> apiVideo_;
  logger::Logger logger_;
  std::chrono::nanoseconds expiration_;
};

}  // namespace veil::http::middleware
