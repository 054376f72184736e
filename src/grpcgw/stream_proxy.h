#pragma once
// The transparent stream proxy: every call the gateway does not serve itself, of any
// service and any kind (unary or streaming), is relayed to the video API message by
// message, without decoding. One reactor pair per call: the caller's side (a generic
// server reactor) and the upstream side (a generic client bidi reactor).

#include <memory>

#include <grpcpp/generic/async_generic_service.h>

#include "grpcgw/stream_director.h"

namespace veil::grpcgw {

class StreamProxyService final : public grpc::CallbackGenericService {
 public:
  explicit StreamProxyService(StreamDirector director);

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

 private:
  StreamDirector director_;
};

// The handler for calls of unknown methods.
std::unique_ptr<StreamProxyService> TransparentHandler(StreamDirector director);

}  // namespace veil::grpcgw
