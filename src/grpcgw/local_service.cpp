/*
 * Serves the local methods on gRPC's callback API with raw byte buffers. LocalApiService registers
 * them, and each incoming call gets its own LocalCall, which decodes the request, runs the
 * interceptors around the ApiServer method and serializes the answer. The chain completes through
 * a callback that may come after Run has returned, so the context and both messages live in the
 * LocalCall until gRPC reports it done. The handlers reach the API and the interceptors through a
 * plain pointer to the service, which must therefore outlive its calls.
 */
#include "grpcgw/local_service.h"

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/server_callback.h>

#include "grpcgw/stream_director.h"

namespace veil::grpcgw {
namespace {

// One call of a local method. It decodes the request itself, so that a message that does
// not decode is answered as a Go server answers it (the library's own handler would say
// Unimplemented, without a word), runs the chain, answers when the chain completes,
// cancels the upstream call when the caller goes away, and deletes itself when gRPC is
// done with it.
class LocalCall final : public grpc::ServerUnaryReactor {
 public:
  LocalCall(const grpc::CallbackServerContext& incoming, std::unique_ptr<google::protobuf::Message> request,
            std::unique_ptr<google::protobuf::Message> response, grpc::ByteBuffer* encoded)
      : context_(incoming), request_(std::move(request)), response_(std::move(response)), encoded_(encoded) {}

  void Run(const grpc::ByteBuffer& received, const std::vector<UnaryServerInterceptor>& interceptors,
           const UnaryServerInfo& info, const UnaryHandler& handler) {
    if (!Decode(received)) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL,
                          "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data"));
      return;
    }
    // Captures `this` alone, because the call outlives Run. When it runs after the reactor is
    // bound, Finish may lead to OnDone and the deletion of this object, so no member may be
    // touched after that line.
    UnaryDone done = [this](UnaryOutcome outcome) {
      // Reached only without a recovery step in the chain: the failure still ends this call alone.
      if (outcome.failure) outcome.status = grpc::Status(grpc::StatusCode::INTERNAL, "unhandled failure");
      // Only an OK outcome carries a message. A serialization that fails replaces the OK, so the
      // caller gets that error and not a success without a usable body.
      if (outcome.status.ok()) {
        bool ownBuffer = false;
        outcome.status = Codec::Serialize(*response_, encoded_, &ownBuffer);
      }
      Finish(outcome.status);
    };
    try {
      RunUnaryChain(interceptors, context_, *request_, *response_, info, handler, done);
    } catch (...) {
      // A default Status is OK; the exception beside it is what makes `done` turn the outcome into
      // INTERNAL.
      done({grpc::Status(), std::current_exception()});
    }
  }

  // Passes the cancellation on and does not call Finish: a reactor may be finished once only, and
  // that is left to `done`.
  void OnCancel() override { context_.CancelUpstream(); }
  void OnDone() override { delete this; }

 private:
  // The library's own protobuf codec, as its typed handlers use it.
  using Codec = grpc::SerializationTraits<google::protobuf::Message>;

  bool Decode(const grpc::ByteBuffer& received) {
    // A call that ended without sending a message has no valid buffer here, and is answered like
    // one whose bytes do not decode.
    if (!received.Valid()) return false;
    grpc::ByteBuffer copy(received);  // shares the slices; decoding consumes its own handle
    return Codec::Deserialize(&copy, request_.get()).ok();
  }

  UnaryCallContext context_;
  const std::unique_ptr<google::protobuf::Message> request_;
  const std::unique_ptr<google::protobuf::Message> response_;
  // Belongs to gRPC, which sends it after Finish; written only for an OK outcome.
  grpc::ByteBuffer* encoded_;
};

class LocalApiService final : public grpc::Service {
 public:
  LocalApiService(ApiServer api, std::vector<UnaryServerInterceptor> interceptors)
      : api_(std::move(api)), interceptors_(std::move(interceptors)) {
    Add<api_video::CreateRecordsRequest, api_video::CreateRecordsResponse>(kCreateRecordMethod,
                                                                           &ApiServer::CreateRecord);
    Add<api_video::GetRecordRequest, api_video::GetRecordResponse>(kGetRecordMethod, &ApiServer::GetRecord);
    Add<api_video::SetRecordSourceCryptoColumnsRequest, google::protobuf::Empty>(
        kSetRecordSourceCryptoColumnsMethod, &ApiServer::SetRecordSourceCryptoColumns);
    Add<api_video::SetRecordHlsCryptoColumnsRequest, google::protobuf::Empty>(kSetRecordHlsCryptoColumnsMethod,
                                                                              &ApiServer::SetRecordHlsCryptoColumns);
  }

 private:
  template <typename Request, typename Response>
  using Method = void (ApiServer::*)(UnaryCallContext&, const Request&, Response&, UnaryDone) const;

  template <typename Request, typename Response>
  void Add(const char* fullMethod, Method<Request, Response> method) {
    // The casts are unchecked. They hold because the raw handler below creates the messages from
    // the same Request and Response types.
    UnaryHandler handler = [this, method](UnaryCallContext& context, const google::protobuf::Message& request,
                                          google::protobuf::Message& response, UnaryDone done) {
      (api_.*method)(context, static_cast<const Request&>(request), static_cast<Response&>(response),
                     std::move(done));
    };
    // MarkMethodRawCallback finds a method by its position, so this count must rise by one with
    // each AddMethod: CreateRecord gets 0, GetRecord 1, SetRecordSourceCryptoColumns 2 and
    // SetRecordHlsCryptoColumns 3.
    int index = static_cast<int>(methodCount_++);
    // The null handler is filled in by the next statement, and the service takes ownership of both
    // objects. The name is kept as a pointer, so `fullMethod` must outlive the service, as the
    // constants passed by the constructor do.
    AddMethod(new grpc::internal::RpcServiceMethod(fullMethod, grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
    MarkMethodRawCallback(index, new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                                     [this, fullMethod, handler = std::move(handler)](
                                         grpc::CallbackServerContext* incoming, const grpc::ByteBuffer* request,
                                         grpc::ByteBuffer* response) {
                                       auto* call = new LocalCall(*incoming, std::make_unique<Request>(),
                                                                  std::make_unique<Response>(), response);
                                       call->Run(*request, interceptors_, UnaryServerInfo{fullMethod}, handler);
                                       // Returned even if Run has already called Finish: gRPC
                                       // holds an early Finish back until the reactor is bound to
                                       // its call.
                                       return call;
                                     }));
  }

  // Both are set before the constructor body adds the first method and stay constant, so
  // concurrent calls read them without a lock.
  const ApiServer api_;
  const std::vector<UnaryServerInterceptor> interceptors_;
  std::size_t methodCount_ = 0;
};

}  // namespace

const std::vector<std::string>& LocalMethodNames() {
  // Has to name the same methods as the LocalApiService constructor adds; a change to one list
  // needs the same change in the other.
  static const std::vector<std::string> names = {kCreateRecordMethod, kGetRecordMethod,
                                                 kSetRecordSourceCryptoColumnsMethod, kSetRecordHlsCryptoColumnsMethod};
  return names;
}

std::unique_ptr<grpc::Service> NewLocalApiService(ApiServer api, std::vector<UnaryServerInterceptor> interceptors) {
  return std::make_unique<LocalApiService>(std::move(api), std::move(interceptors));
}

void RegisterImplementedHandlers(Server& server, ApiServer api) {
  // The chain is fixed at this point: the service keeps its own vector of the interceptors the
  // server gives now.
  server.RegisterService(NewLocalApiService(std::move(api), server.Interceptors()));
}

}  // namespace veil::grpcgw
