#pragma once
// The video-API interactor: forwards to the adapter, logs failures once more.

#include <memory>

#include "backend/adapters/adapters.h"
#include "backend/domain/domain.h"
#include "logger/logger.h"

namespace veil::backend::domain::api_video {

// On a failure logs "api video interactor error: <err>" at error level and rethrows it.
class Interactor final : public domain::ApiVideo {
 public:
  Interactor(logger::Logger logger, std::shared_ptr<const adapters::ApiVideoAdapter> apiVideoAdapter);

  boost::asio::awaitable<models::Channel> GetChannel(CallContext context, boost::uuids::uuid channelID) const override;
  boost::asio::awaitable<models::Instructions> GetInstructions(CallContext context) const override;
  boost::asio::awaitable<models::Record> GetRecord(CallContext context, boost::uuids::uuid recordID) const override;

 private:
  logger::Logger logger_;
  std::shared_ptr<const adapters::ApiVideoAdapter> apiVideoAdapter_;
};

std::shared_ptr<Interactor> New(logger::Logger logger, std::shared_ptr<const adapters::ApiVideoAdapter> apiVideoAdapter);

}  // namespace veil::backend::domain::api_video
