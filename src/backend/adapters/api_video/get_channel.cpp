/*
 * Fetches one channel over gRPC and turns the answer into a model: the call is awaited, both texts
 * are decrypted together, and the returned id is parsed. A failure at any of these steps leaves as
 * an exception, so no partly filled channel is returned.
 */
#include "backend/adapters/api_video/api_video.h"
#include "backend/await_unary.h"
#include "backend/models/uuid.h"

namespace veil::backend::adapters::api_video {

boost::asio::awaitable<models::Channel> ApiVideo::GetChannel(CallContext context, boost::uuids::uuid channelID) const {
  ::api_video::GetChannelRequest request;
  request.set_channel_id(models::UUIDText(channelID));
  // Taken once per call, because Next() also advances the rotation over the hosts.
  auto& stub = client_.Next();
  ::api_video::GetChannelResponse response;
  try {
    response = co_await AwaitUnary<::api_video::GetChannelResponse>(
        NewClientContext(context, timeout_), std::move(request),
        [&stub](grpc::ClientContext* c, const ::api_video::GetChannelRequest* q, ::api_video::GetChannelResponse* r,
                UnaryDone done) { stub.async()->GetChannel(c, q, r, std::move(done)); });
  } catch (const RpcError& e) {
    logger_.Errorf("GetChannel error: {}", e.what());
    throw;
  }
  // Outside the try block, since the helper logs its own failure.
  auto plain = decryptNameAndDescription("GetChannel", response.name(), response.description());
  co_return models::Channel{models::ParseUUID(response.channel_id()), std::move(plain[0]), std::move(plain[1])};
}

}  // namespace veil::backend::adapters::api_video
