/*
 * Forwards three video look-ups to one shared adapter, each as a coroutine that suspends until the
 * adapter answers. Every method follows the same path: move the call context on, await, and on an
 * exception log its text before letting it continue to the caller.
 */
#include "backend/domain/api_video/interactor.h"

namespace veil::backend::domain::api_video {

Interactor::Interactor(logger::Logger logger, std::shared_ptr<const adapters::ApiVideoAdapter> apiVideoAdapter)
    : logger_(std::move(logger)), apiVideoAdapter_(std::move(apiVideoAdapter)) {}

// Each operation awaits the adapter; errors are logged here and passed on unchanged.
boost::asio::awaitable<models::Channel> Interactor::GetChannel(CallContext context, boost::uuids::uuid channelID) const {
  try {
    // Awaited inside the try block on purpose: returning the adapter's awaitable directly would
    // leave the block before the call ran, and its exceptions would miss the log line.
    co_return co_await apiVideoAdapter_->GetChannel(std::move(context), channelID);
  } catch (const std::exception& e) {
    logger_.Errorf("api video interactor error: {}", e.what());
    // A bare throw keeps the exception's dynamic type; `throw e` would slice it to std::exception.
    throw;
  }
}

boost::asio::awaitable<models::Instructions> Interactor::GetInstructions(CallContext context) const {
  try {
    co_return co_await apiVideoAdapter_->GetInstructions(std::move(context));
  } catch (const std::exception& e) {
    logger_.Errorf("api video interactor error: {}", e.what());
    throw;
  }
}

boost::asio::awaitable<models::Record> Interactor::GetRecord(CallContext context, boost::uuids::uuid recordID) const {
  try {
    co_return co_await apiVideoAdapter_->GetRecord(std::move(context), recordID);
  } catch (const std::exception& e) {
    logger_.Errorf("api video interactor error: {}", e.what());
    throw;
  }
}

std::shared_ptr<Interactor> New(logger::Logger logger, std::shared_ptr<const adapters::ApiVideoAdapter> apiVideoAdapter) {
  return std::make_shared<Interactor>(std::move(logger), std::move(apiVideoAdapter));
}

}  // namespace veil::backend::domain::api_video
