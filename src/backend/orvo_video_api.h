#pragma once
// The small video-API client: the token look-up used by the request middlewares, and
// the connection over which the locally served video-API methods call upstream.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "backend/call_context.h"
#include "backend/connection.h"
#include "backend/loop_unary_client.h"
#include "config/grpc_client.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::backend {

class OrvoVideoApiCloudClient {
 public:
  OrvoVideoApiCloudClient(std::shared_ptr<const Connection> connection, config::GRPCClient config);

  // The video-API stub for the next call (rotating over the hosts with several hosts).
  api_video::Api::Stub& Client() const { return stubs_.Next(); }
  const std::shared_ptr<const Connection>& connection() const { return stubs_.connection(); }
  const config::GRPCClient& config() const { return config_; }

  // The user id behind `token` (which may be empty, as may the answer). The caller's
  // deadline and metadata are used as they are; nothing is added. Throws RpcError with
  // the call's status on failure.
  boost::asio::awaitable<std::string> GetUserIDByToken(CallContext context, std::string token) const;

  // Connections live until the process ends; channels close when the last user lets go,
  // so there is nothing to do here beyond what the destructor does.
  void Close() {}

 private:
  Stubs<api_video::Api> stubs_;
  config::GRPCClient config_;
};

// The same look-up over the event-loop client (see LoopUnaryClient); throws RpcError.
boost::asio::awaitable<std::string> GetUserIDByToken(const LoopUnaryClient& client, CallContext context,
                                                     std::string token);

// Opens the connection of `settings` (see New) and wraps it; throws what New throws.
std::shared_ptr<OrvoVideoApiCloudClient> NewClient(const config::GRPCClient& settings);

}  // namespace veil::backend
