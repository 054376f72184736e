/*
 * Sends one piece of request content for inspection and reports the verdict through control flow:
 * returning normally means the service answered OK, and a thrown RpcError covers a rejection as
 * well as a transport failure or an expired deadline.
 */
#include <google/protobuf/empty.pb.h>

#include "backend/adapters/dlp_adapter/dlp_adapter.h"
#include "backend/await_unary.h"

namespace veil::backend::adapters::dlp_adapter {

boost::asio::awaitable<void> DlpAdapter::InspectText(CallContext context, std::string method, std::string url,
                                                     std::string clientIP, std::string userName,
                                                     std::string content) const {
  ::dlp_adapter_service::InspectTextRequest request;
  // Copied, not moved, because the member is needed again by every later call.
  request.set_organization_id(organizationID_);
  request.set_mode(::dlp_adapter_service::INSPECTION_MODE_FAST);
  request.set_http_method(std::move(method));
  request.set_http_url(std::move(url));
  auto& metadata = *request.mutable_metadata();
  metadata["client_ip"] = std::move(clientIP);
  metadata["user_name"] = std::move(userName);
  // Stamped while the request is being built, so it does not include the time the call takes.
  metadata["req_date"] = RFC1123(std::time(nullptr));
  request.set_content(std::move(content));

  auto& stub = client_.Next();
  try {
    // The response is empty, so the status alone carries the outcome.
    co_await AwaitUnary<google::protobuf::Empty>(
        NewClientContext(context, timeout_), std::move(request),
        [&stub](grpc::ClientContext* c, const ::dlp_adapter_service::InspectTextRequest* q, google::protobuf::Empty* r,
                UnaryDone done) { stub.async()->InspectText(c, q, r, std::move(done)); });
  } catch (const RpcError& e) {
    logger_.Errorf("dlp_adapter SendTextToInspection error:{}", e.what());
    throw;
  }
}

}  // namespace veil::backend::adapters::dlp_adapter
