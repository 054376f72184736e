/*
 * Puts the video API's instruction set into a request's values, where RequestInstructions finds it
 * for later steps. Handle serves from the cache, and a miss goes to LoadThenRun, which fetches the
 * set, caches it and then runs the chain. Both paths store a SharedInstructions under one key, the
 * type and key that RequestInstructions asks for.
 */
#include "http/middleware/instructions.h"

#include <optional>
#include <string>
#include <utility>

#include "common/error.h"

namespace veil::http::middleware {

SharedInstructions RequestInstructions(const Context& context) {
  const SharedInstructions* held = context.RequestValues().Get<SharedInstructions>(kInstructionsKey);
  return held ? *held : nullptr;
}

InstructionsLoader::InstructionsLoader(cache::Cache cache, std::shared_ptr<const backend::domain::ApiVideo> apiVideo,
                                       logger::Logger logger, std::chrono::nanoseconds expiration)
    : cache_(std::move(cache)), apiVideo_(std::move(apiVideo)), logger_(std::move(logger)), expiration_(expiration) {
  if (!apiVideo_) throw veil::Error("instructions middleware: video-API interactor is required");
}

boost::asio::awaitable<void> InstructionsLoader::Handle(Context& context, Next next) const {
  // Held in the cache nearly always: then the rest of the chain is handed back, not awaited
  // in a coroutine of this step's own.
  SharedInstructions instructions = cache_.GetAs<SharedInstructions>(std::string(kInstructionsKey)).value_or(nullptr);
  // Null stands for a missing entry, so a miss and a stored null both lead to a fetch.
  if (!instructions) return LoadThenRun(context, next);
  context.RequestValues().Set(std::string(kInstructionsKey), std::move(instructions));
  return next();
}

boost::asio::awaitable<void> InstructionsLoader::LoadThenRun(Context& context, Next next) const {
  const std::string key(kInstructionsKey);
  SharedInstructions instructions;
  std::exception_ptr failure;
  try {
    auto fetch = apiVideo_->GetInstructions(backend::CallContext{});
    instructions = std::make_shared<const backend::models::Instructions>(co_await std::move(fetch));
  } catch (const veil::Error& e) {
    logger_.Errorf("instructions middleware GetInstructions error: {}", e.what());
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  // Cached before the next line moves the pointer away, and before next(), so a failure later in
  // the chain does not lose the fetched set.
  cache_.Set(key, instructions, expiration_);
  context.RequestValues().Set(key, std::move(instructions));
  co_await next();
}

}  // namespace veil::http::middleware
