#pragma once
// The unary call model of the locally served methods. A method and the interceptors in
// front of it see one UnaryCallContext per call; the method answers through a UnaryDone
// that may be called later, from the completion of its upstream call (callback API: no
// gRPC thread waits). Interceptors wrap the method outermost first.

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include "backend/call_context.h"

namespace veil::grpcgw {

// One call of a locally served method: the caller's side, and the context of the one
// upstream call the method may make.
class UnaryCallContext {
 public:
  explicit UnaryCallContext(const grpc::CallbackServerContext& incoming) : incoming_(incoming) {}
  UnaryCallContext(const UnaryCallContext&) = delete;
  UnaryCallContext& operator=(const UnaryCallContext&) = delete;

  const grpc::CallbackServerContext& Incoming() const { return incoming_; }

  // Asks that the upstream call carry the caller's metadata with "org-id" set to
  // `organizationID` (any "org-id" of the caller is dropped). Without this request the
  // upstream call carries no metadata of the caller.
  void PropagateMetadata(std::string organizationID) { organization_ = std::move(organizationID); }

  // The upstream call's context, prepared on first use: the propagated metadata and
  // the caller's deadline. Use it for at most one upstream call. The first use throws
  // StatusError (Internal) when the caller's metadata cannot be sent on.
  grpc::ClientContext& Upstream();

  // The same for an upstream call over the event-loop client (see loop_upstream.h): the
  // metadata to send and the caller's deadline. Throws StatusError as Upstream does.
  backend::CallContext UpstreamCall() const;

  // How to cancel an upstream call made over the event-loop client; a cancellation asked
  // for before runs `cancel` at once. Set at most once.
  void SetUpstreamCancel(std::function<void()> cancel);

  // Cancels the upstream call (now, or as soon as it starts). Safe from any thread.
  void CancelUpstream();

 private:
  const grpc::CallbackServerContext& incoming_;
  std::optional<std::string> organization_;

  // Under the mutex: a cancellation may come from any thread while the upstream call starts.
  std::mutex cancelMutex_;
  bool cancelled_ = false;
  std::optional<grpc::ClientContext> upstream_;  // made on first use: loop calls need none
  std::function<void()> cancelLoopCall_;
};

// How a call ended: a status, or a failure raised while it ran. A failure is carried
// rather than thrown so that one raised in a completion callback can still be answered.
struct UnaryOutcome {
  grpc::Status status;
  std::exception_ptr failure;
};

// Completes a call; called exactly once, from any thread. After it the call's
// context, request and response may be gone.
using UnaryDone = std::function<void(UnaryOutcome)>;

// A method (or the rest of a chain): may throw before it has called `done` or started
// its upstream call; after either it must not throw.
using UnaryHandler = std::function<void(UnaryCallContext& context, const google::protobuf::Message& request,
                                        google::protobuf::Message& response, UnaryDone done)>;

struct UnaryServerInfo {
  std::string_view FullMethod;  // "/package.Service/Method"
};

// One step in front of the local methods. It calls `next` at most once and only before
// it returns (`next` lives on the caller's stack), passing on `done` or a wrapper of it.
using UnaryServerInterceptor =
    std::function<void(UnaryCallContext& context, const google::protobuf::Message& request,
                       google::protobuf::Message& response, const UnaryServerInfo& info,
                       const UnaryHandler& next, UnaryDone done)>;

// Runs `handler` behind `interceptors`, the first one outermost.
void RunUnaryChain(const std::vector<UnaryServerInterceptor>& interceptors, UnaryCallContext& context,
                   const google::protobuf::Message& request, google::protobuf::Message& response,
                   const UnaryServerInfo& info, const UnaryHandler& handler, UnaryDone done);

}  // namespace veil::grpcgw
