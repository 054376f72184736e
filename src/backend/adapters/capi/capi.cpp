/*
 * Sets up the client-API adapter and provides the lookup from a record to its event id, which runs
 * without a caller's context.
 */
#include "backend/adapters/capi/capi.h"

#include "backend/await_unary.h"

namespace veil::backend::adapters::capi {

Capi::Capi(std::shared_ptr<const Connection> connection, logger::Logger logger, std::chrono::nanoseconds timeout)
    : client_(std::move(connection)), logger_(std::move(logger)), timeout_(timeout) {}

boost::asio::awaitable<std::string> Capi::GetEventID(std::string recordID) const {
  ::proto::RecordGetByIDRequest request;
  request.set_record_id(std::move(recordID));
  auto& stub = client_.Next();
  // The empty context carries no metadata and no deadline, so only timeout_ bounds this call.
  auto response = co_await AwaitUnary<::proto::RecordGetByIDResponse>(
      NewClientContext(CallContext{}, timeout_), std::move(request),
      [&stub](grpc::ClientContext* c, const ::proto::RecordGetByIDRequest* q, ::proto::RecordGetByIDResponse* r,
              UnaryDone done) { stub.async()->RecordGetByID(c, q, r, std::move(done)); });
  // An empty result can mean either an absent record or a record whose event id is empty; callers
  // cannot tell the two apart.
  co_return response.has_record() ? response.record().event_id() : std::string();
}

std::shared_ptr<Capi> NewClient(const config::GRPCClient& settings, logger::Logger logger) {
  return std::make_shared<Capi>(New(settings), std::move(logger), settings.ConnectTimeOut);
}

}  // namespace veil::backend::adapters::capi
