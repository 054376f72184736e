/*
 * Looks up one record by id in three steps: an RPC on the next stub in the rotation, joint
 * decryption of name and description, and parsing of the id in the answer. Each step needs the one
 * before it to succeed, and errors reach the caller as exceptions.
 */
#include "backend/adapters/api_video/api_video.h"
#include "backend/await_unary.h"
#include "backend/models/uuid.h"

namespace veil::backend::adapters::api_video {

boost::asio::awaitable<models::Record> ApiVideo::GetRecord(CallContext context, boost::uuids::uuid recordID) const {
  ::api_video::GetRecordRequest request;
  request.set_record_id(models::UUIDText(recordID));
  auto& stub = client_.Next();
  ::api_video::GetRecordResponse response;
  try {
    response = co_await AwaitUnary<::api_video::GetRecordResponse>(
        NewClientContext(context, timeout_), std::move(request),
        [&stub](grpc::ClientContext* c, const ::api_video::GetRecordRequest* q, ::api_video::GetRecordResponse* r,
                UnaryDone done) { stub.async()->GetRecord(c, q, r, std::move(done)); });
  } catch (const RpcError& e) {
    logger_.Errorf("GetRecord error: {}", e.what());
    throw;
  }
  auto plain = decryptNameAndDescription("GetRecord", response.name(), response.description());
  // The id comes from the response, not from the argument, and text that does not parse throws
  // here.
  co_return models::Record{models::ParseUUID(response.record_id()), std::move(plain[0]), std::move(plain[1])};
}

}  // namespace veil::backend::adapters::api_video
