#include "grpcgw/unary_relay.h"

#include <algorithm>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/server_callback.h>

#include "grpcgw/wire_check.h"

namespace veil::grpcgw {
namespace {

// One relayed unary call. The library owns the request and response buffers; the
// upstream call reads the one and fills the other in place. Finish is the last thing
// either path does, as the library may delete the call (OnDone) right after it.
class RelayedUnaryCall final : public grpc::ServerUnaryReactor {
 public:
  RelayedUnaryCall(grpc::CallbackServerContext* incoming, grpc::ByteBuffer* response)
      : incoming_(incoming), response_(response) {}

  void Start(const std::string& method, const StreamDirector& director, const grpc::ByteBuffer& request) {
    // A unary call without its message: nothing to forward.
    if (!request.Valid()) {
      Finish(RequestMessageRefused("the call carries no request message"));
      return;
    }
    if (std::string problem = WireDataProblem(request); !problem.empty()) {
      Finish(RequestMessageRefused(problem));
      return;
    }
    grpc::Status refusal;
    channel_ = Direct(director, *incoming_, method, outgoing_, refusal);
    if (!channel_) {
      Finish(std::move(refusal));
      return;
    }
    grpc::GenericStub(channel_).UnaryCall(&outgoing_, method, grpc::StubOptions(), &request, response_,
                                          [this](grpc::Status status) { OnUpstreamDone(std::move(status)); });
  }

  void OnCancel() override { outgoing_.TryCancel(); }
  void OnDone() override { delete this; }

 private:
  void OnUpstreamDone(grpc::Status status) {
    if (status.ok()) {
      if (std::string problem = WireDataProblem(*response_); !problem.empty()) {
        Finish(ResponseMessageRefused(problem));
        return;
      }
      // The header arrived with the answer's message; an upstream error carries none.
      ForwardHeader(outgoing_, *incoming_);
    }
    ForwardTrailer(outgoing_, *incoming_);
    Finish(status);
  }

  grpc::CallbackServerContext* incoming_;
  grpc::ByteBuffer* response_;
  grpc::ClientContext outgoing_;
  std::shared_ptr<grpc::Channel> channel_;
};

class UnaryRelayService final : public grpc::Service {
 public:
  UnaryRelayService(const std::vector<std::string>& fullMethods, StreamDirector director)
      : methods_(fullMethods), director_(std::move(director)) {
    for (std::size_t index = 0; index < methods_.size(); ++index) {
      const std::string& method = methods_[index];
      AddMethod(new grpc::internal::RpcServiceMethod(method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
      MarkMethodRawCallback(static_cast<int>(index),
                            new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                                [this, &method](grpc::CallbackServerContext* incoming, const grpc::ByteBuffer* request,
                                                grpc::ByteBuffer* response) {
                                  auto* call = new RelayedUnaryCall(incoming, response);
                                  call->Start(method, director_, *request);
                                  return call;
                                }));
    }
  }

 private:
  // The method names stay put: the registered methods point into them.
  const std::vector<std::string> methods_;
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
