#include "grpcgw/unary_call.h"

#include "grpcgw/stream_director.h"

namespace veil::grpcgw {
namespace {

void RunFrom(std::size_t index, const std::vector<UnaryServerInterceptor>& interceptors, UnaryCallContext& context,
             const google::protobuf::Message& request, google::protobuf::Message& response,
             const UnaryServerInfo& info, const UnaryHandler& handler, UnaryDone done) {
  if (index == interceptors.size()) {
    handler(context, request, response, std::move(done));
    return;
  }
  // With two interceptors, index 0 runs the first, its `next` runs the second, and that one's
  // `next` reaches index 2 and calls the handler. The captured references are why `next` must not
  // be kept after the interceptor returns.
  UnaryHandler next = [index, &interceptors, &info, &handler](UnaryCallContext& c, const google::protobuf::Message& q,
                                                              google::protobuf::Message& r, UnaryDone d) {
    RunFrom(index + 1, interceptors, c, q, r, info, handler, std::move(d));
  };
  interceptors[index](context, request, response, info, next, std::move(done));
}

}  // namespace

grpc::ClientContext& UnaryCallContext::Upstream() {
  std::lock_guard lock(cancelMutex_);
  if (!upstream_) {
    upstream_.emplace();
    if (organization_) CopyMetadataWithOrganization(incoming_.client_metadata(), *organization_, *upstream_);
    upstream_->set_deadline(CallerDeadline(incoming_));
    if (cancelled_) upstream_->TryCancel();
  }
  return *upstream_;
}

backend::CallContext UnaryCallContext::UpstreamCall() const {
  if (organization_) return LoopCallContext(incoming_, *organization_);
  backend::CallContext call;
  call.deadline = CallerDeadline(incoming_);
  return call;
}

void UnaryCallContext::SetUpstreamCancel(std::function<void()> cancel) {
  {
    std::lock_guard lock(cancelMutex_);
    if (!cancelled_) {
      cancelLoopCall_ = std::move(cancel);
      return;
    }
  }
  cancel();
}

void UnaryCallContext::CancelUpstream() {
  std::function<void()> cancelLoopCall;
  {
    std::lock_guard lock(cancelMutex_);
    cancelled_ = true;
    cancelLoopCall.swap(cancelLoopCall_);
    if (upstream_) upstream_->TryCancel();
  }
  if (cancelLoopCall) cancelLoopCall();
}

void RunUnaryChain(const std::vector<UnaryServerInterceptor>& interceptors, UnaryCallContext& context,
                   const google::protobuf::Message& request, google::protobuf::Message& response,
                   const UnaryServerInfo& info, const UnaryHandler& handler, UnaryDone done) {
  RunFrom(0, interceptors, context, request, response, info, handler, std::move(done));
}

}  // namespace veil::grpcgw
