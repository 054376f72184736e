#include "grpcgw/loop_unary_relay.h"

#include <grpcpp/support/server_callback.h>

#include "backend/loop_unary_client.h"
#include "grpcgw/raw_unary_service.h"
#include "grpcgw/stream_director.h"
#include "grpcgw/wire_check.h"

namespace veil::grpcgw {
namespace {

std::string Flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  bytes.reserve(buffer.Length());
  for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

// One relayed call. It frees itself when the library is done with the incoming call,
// which is after Finish; the upstream call's completion is the only path to Finish once
// the call went upstream, so a cancellation only ends the upstream call.
class LoopRelayedCall final : public grpc::ServerUnaryReactor {
 public:
  LoopRelayedCall(grpc::CallbackServerContext* incoming, grpc::ByteBuffer* response)
      : incoming_(incoming), response_(response) {}

  void Start(const std::string& method, const std::string& organizationID, const backend::LoopUnaryClient& client,
             const grpc::ByteBuffer& request) {
    // A unary call without its message: nothing to forward.
    if (!request.Valid()) {
      Finish(RequestMessageRefused("the call carries no request message"));
      return;
    }
    if (std::string problem = WireDataProblem(request); !problem.empty()) {
      Finish(RequestMessageRefused(problem));
      return;
    }
    backend::CallContext context;
    try {
      context = LoopCallContext(*incoming_, organizationID);
    } catch (const StatusError& refused) {
      Finish(refused.status);
      return;
    }
    cancel_ = client.Relay(method, Flatten(request), std::move(context),
                           backend::ReplyHandler([this](backend::UnaryReply reply) { OnUpstreamDone(std::move(reply)); }));
  }

  void OnCancel() override { cancel_(); }
  void OnDone() override { delete this; }
  // Both reactions are trivial (a post to the call's loop, a delete), so the library may
  // run them on the thread that completes the call, as it runs those of its own default
  // reactor, instead of handing each call's end to its executor thread first: that hop
  // cost the relay a wake-up of another thread per call.
  bool InternalInlineable() override { return true; }

 private:
  void OnUpstreamDone(backend::UnaryReply reply) {
    if (reply.status.ok()) {
      if (std::string problem = WireDataProblem(reply.message); !problem.empty()) {
        Finish(ResponseMessageRefused(problem));
        return;
      }
      grpc::Slice message(reply.message);
      *response_ = grpc::ByteBuffer(&message, 1);
    }
    // Also with an error: a server may send its header before it fails the call.
    ForwardHeader(reply.header, *incoming_);
    ForwardTrailer(reply.trailer, *incoming_);
    Finish(std::move(reply.status));
  }

  grpc::CallbackServerContext* incoming_;
  grpc::ByteBuffer* response_;
  backend::LoopUnaryClient::RelayCancel cancel_;
};

class LoopUnaryRelayService final : public RawUnaryService {
 public:
  LoopUnaryRelayService(const std::vector<std::string>& fullMethods, std::string organizationID,
                        std::shared_ptr<const LoopUpstream> upstream)
      : RawUnaryService(fullMethods), organizationID_(std::move(organizationID)), upstream_(std::move(upstream)) {}

 private:
  grpc::ServerUnaryReactor* StartCall(const std::string& method, grpc::CallbackServerContext* incoming,
                                      const grpc::ByteBuffer& request, grpc::ByteBuffer* response) override {
    auto* call = new LoopRelayedCall(incoming, response);
    call->Start(method, organizationID_, upstream_->Client(), request);
    return call;
  }

  const std::string organizationID_;
  std::shared_ptr<const LoopUpstream> upstream_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewLoopUnaryRelayService(const std::vector<std::string>& fullMethods,
                                                        std::string organizationID,
                                                        std::shared_ptr<const LoopUpstream> upstream) {
  return std::make_unique<LoopUnaryRelayService>(fullMethods, std::move(organizationID), std::move(upstream));
}

}  // namespace veil::grpcgw
