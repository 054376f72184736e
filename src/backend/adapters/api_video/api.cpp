/*
 * Builds the video adapter and holds the decryption step that channel and record lookups share
 * once their response has arrived. Both texts go through one DecryptSlice call, and a failure is
 * logged under the calling operation's name before it travels on to the caller.
 */
#include "backend/adapters/api_video/api_video.h"

namespace veil::backend::adapters::api_video {

ApiVideo::ApiVideo(std::shared_ptr<const Connection> connection, logger::Logger logger,
                   std::chrono::nanoseconds timeout, std::shared_ptr<const encryption::Encryption> encryption)
    : client_(std::move(connection)), logger_(std::move(logger)), timeout_(timeout), encryption_(std::move(encryption)) {}

std::vector<std::string> ApiVideo::decryptNameAndDescription(const char* operation, const std::string& name,
                                                             const std::string& description) const {
  // The order here gives the result its meaning: callers take index 0 as the name and index 1 as
  // the description.
  const std::vector<std::string> values{name, description};
  try {
    return encryption_->DecryptSlice(values);
  } catch (const std::exception& e) {
    logger_.Errorf("{} DecryptSlice error: {}", operation, e.what());
    throw;
  }
}

std::shared_ptr<ApiVideo> NewClient(const config::GRPCClient& settings, logger::Logger logger,
                                    std::shared_ptr<const encryption::Encryption> encryption) {
  return std::make_shared<ApiVideo>(New(settings), std::move(logger), settings.ConnectTimeOut, std::move(encryption));
}

}  // namespace veil::backend::adapters::api_video
