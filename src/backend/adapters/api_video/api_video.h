#pragma once
// The video-API adapter: channels and records (names decrypted) and the instruction set.

#include <chrono>
#include <memory>

#include "backend/adapters/adapters.h"
#include "backend/connection.h"
#include "config/grpc_client.h"
#include "encryption/encryption.h"
#include "logger/logger.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::backend::adapters::api_video {

// Every call runs under a deadline of `timeout` from the moment of the call (or the
// caller's, if earlier). Failures are logged at error level:
//   "GetChannel error: <err>", "GetChannel DecryptSlice error: <err>",
//   "GetRecord error: <err>", "GetRecord DecryptSlice error: <err>",
//   "GetInstructionsForGateway error: <err>".
class ApiVideo final : public ApiVideoAdapter {
 public:
  ApiVideo(std::shared_ptr<const Connection> connection, logger::Logger logger, std::chrono::nanoseconds timeout,
           std::shared_ptr<const encryption::Encryption> encryption);

  // The stored name and description decrypted; the id is the one the video API sends
  // back (throws veil::Error if it is not UUID text).
  boost::asio::awaitable<models::Channel> GetChannel(CallContext context, boost::uuids::uuid channelID) const override;
  // Every published instruction under its key; nothing decrypted. Empty is no error.
  boost::asio::awaitable<models::Instructions> GetInstructions(CallContext context) const override;
  // As GetChannel, for a record.
  boost::asio::awaitable<models::Record> GetRecord(CallContext context, boost::uuids::uuid recordID) const override;

 private:
  // Decrypts {name, description} in this order; logs "<operation> DecryptSlice error: ..." on failure.
  std::vector<std::string> decryptNameAndDescription(const char* operation, const std::string& name,
                                                     const std::string& description) const;

  Stubs<::api_video::Api> client_;
  logger::Logger logger_;
  std::chrono::nanoseconds timeout_;
  std::shared_ptr<const encryption::Encryption> encryption_;
};

// Opens the connection of `settings` (throws what backend::New throws) and takes its
// `ConnectTimeOut` as the call deadline.
std::shared_ptr<ApiVideo> NewClient(const config::GRPCClient& settings, logger::Logger logger,
                                    std::shared_ptr<const encryption::Encryption> encryption);

}  // namespace veil::backend::adapters::api_video
