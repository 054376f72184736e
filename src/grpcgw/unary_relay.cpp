#include "grpcgw/unary_relay.h"

#include <algorithm>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/server_callback.h>

#include "grpcgw/raw_unary_service.h"
#include "grpcgw/wire_check.h"

namespace veil::grpcgw {
namespace {

// One relayed unary call. The library owns the request and response buffers; the
// upstream call reads the one and fills the other in place. The call answers through
// the library's default reactor, whose end runs on the thread that finishes it instead
// of another hop to the library's executor; so this state is freed when the answer is
// handed over, and the caller's cancellation reaches the upstream call through the
// library's propagation from the incoming call.
class RelayedUnaryCall final {
 public:
  RelayedUnaryCall(grpc::CallbackServerContext* incoming, grpc::ByteBuffer* response)
      : incoming_(incoming),
        response_(response),
        reactor_(incoming->DefaultReactor()),
        outgoing_(grpc::ClientContext::FromCallbackServerContext(*incoming)) {}

  // Returns the reactor of the call; `this` may already be gone when it returns.
  grpc::ServerUnaryReactor* Start(const std::string& method, const StreamDirector& director,
                                  const grpc::ByteBuffer& request) {
    grpc::ServerUnaryReactor* reactor = reactor_;
    // A unary call without its message: nothing to forward.
    if (!request.Valid()) {
      Finish(RequestMessageRefused("the call carries no request message"));
      return reactor;
    }
    if (std::string problem = WireDataProblem(request); !problem.empty()) {
      Finish(RequestMessageRefused(problem));
      return reactor;
    }
    grpc::Status refusal;
    // The upstream context holds on to the channel for as long as its call runs.
    const std::shared_ptr<grpc::Channel> channel = Direct(director, *incoming_, method, *outgoing_, refusal);
    if (!channel) {
      Finish(std::move(refusal));
      return reactor;
    }
    grpc::GenericStub(channel).UnaryCall(outgoing_.get(), method, grpc::StubOptions(), &request, response_,
                                          [this](grpc::Status status) { OnUpstreamDone(std::move(status)); });
    return reactor;
  }

 private:
  void OnUpstreamDone(grpc::Status status) {
    if (status.ok()) {
      // An answer without its message: the library stops the process when a call is
      // finished with OK and no message to send.
      if (!response_->Valid()) {
        Finish(ResponseMessageRefused("the answer carries no message"));
        return;
      }
      if (std::string problem = WireDataProblem(*response_); !problem.empty()) {
        Finish(ResponseMessageRefused(problem));
        return;
      }
    }
    // Also with an error: a server may send its header before it fails the call.
    ForwardHeader(*outgoing_, *incoming_);
    ForwardTrailer(*outgoing_, *incoming_);
    Finish(std::move(status));
  }

  // The last thing either path does: the upstream call is over (or never began), and
  // the library may end the incoming call as soon as it has the status.
  void Finish(grpc::Status status) {
    grpc::ServerUnaryReactor* reactor = reactor_;
    delete this;
    reactor->Finish(std::move(status));
  }

  grpc::CallbackServerContext* incoming_;
  grpc::ByteBuffer* response_;
  grpc::ServerUnaryReactor* reactor_;
  std::unique_ptr<grpc::ClientContext> outgoing_;
};

class UnaryRelayService final : public RawUnaryService {
 public:
  UnaryRelayService(const std::vector<std::string>& fullMethods, StreamDirector director)
      : RawUnaryService(fullMethods), director_(std::move(director)) {}

 private:
  grpc::ServerUnaryReactor* StartCall(const std::string& method, grpc::CallbackServerContext* incoming,
                                      const grpc::ByteBuffer& request, grpc::ByteBuffer* response) override {
    return (new RelayedUnaryCall(incoming, response))->Start(method, director_, request);
  }

  const StreamDirector director_;
};

}  // namespace

std::unique_ptr<grpc::Service> NewUnaryRelayService(const std::vector<std::string>& fullMethods,
                                                    StreamDirector director) {
  return std::make_unique<UnaryRelayService>(fullMethods, std::move(director));
}

std::vector<std::string> UnaryMethodsOf(const google::protobuf::ServiceDescriptor& service,
                                        const std::vector<std::string>& except) {
  std::vector<std::string> methods;
  for (int i = 0; i < service.method_count(); ++i) {
    const google::protobuf::MethodDescriptor& method = *service.method(i);
    if (method.client_streaming() || method.server_streaming()) continue;
    std::string fullName = "/" + service.full_name() + "/" + method.name();
    if (std::find(except.begin(), except.end(), fullName) == except.end()) methods.push_back(std::move(fullName));
  }
  return methods;
}

}  // namespace veil::grpcgw
