/*
 * Looks up the user id behind a token by two routes that send the same request message. One goes
 * through a generated gRPC stub whose completion callback is awaited; the other sends the
 * serialised bytes through the event-loop client and parses the answer itself. NewClient opens the
 * connection that the first route uses.
 */
#include "backend/orvo_video_api.h"

#include "backend/await_unary.h"
#include "backend/rpc_error.h"

namespace veil::backend {

OrvoVideoApiCloudClient::OrvoVideoApiCloudClient(std::shared_ptr<const Connection> connection,
                                                 config::GRPCClient config)
    : stubs_(std::move(connection)), config_(std::move(config)) {}

boost::asio::awaitable<std::string> OrvoVideoApiCloudClient::GetUserIDByToken(CallContext context,
                                                                              std::string token) const {
  api_video::GetUserIDByTokenRequest request;
  request.set_token(std::move(token));
  // The stub is picked once, before the coroutine suspends, and the lambda below borrows it by
  // reference.
  auto& stub = stubs_.Next();
  auto response = co_await AwaitUnary<api_video::GetUserIDByTokenResponse>(
      NewClientContext(context), std::move(request),
      [&stub](grpc::ClientContext* c, const api_video::GetUserIDByTokenRequest* q,
              api_video::GetUserIDByTokenResponse* r, UnaryDone done) {
        stub.async()->GetUserIDByToken(c, q, r, std::move(done));
      });
  co_return response.user_id();
}

namespace {

std::string UserIDOf(std::string answer) {
  api_video::GetUserIDByTokenResponse response;
  // Bytes that do not parse become an INTERNAL error instead of an empty id, because an empty id
  // is a legal answer.
  if (!response.ParseFromString(answer)) {
    throw RpcError(grpc::Status(grpc::StatusCode::INTERNAL, "cannot parse the GetUserIDByToken answer"));
  }
  return std::move(*response.mutable_user_id());
}

}  // namespace

// Handed back, not awaited: the answer is read within the call, with no coroutine frame
// of this function's own on every request.
boost::asio::awaitable<std::string> GetUserIDByToken(const LoopUnaryClient& client, CallContext context,
                                                     std::string token) {
  // Static, so the path is built on the first call and outlives this function, which returns
  // before the call has finished.
  static const std::string kPath = std::string("/") + api_video::Api::service_full_name() + "/GetUserIDByToken";
  api_video::GetUserIDByTokenRequest request;
  request.set_token(std::move(token));
  // The request is serialised here because the local message is gone by the time the returned
  // awaitable runs.
  return client.Call(kPath, request.SerializeAsString(), std::move(context), &UserIDOf);
}

std::shared_ptr<OrvoVideoApiCloudClient> NewClient(const config::GRPCClient& settings) {
  return std::make_shared<OrvoVideoApiCloudClient>(New(settings), settings);
}

}  // namespace veil::backend
