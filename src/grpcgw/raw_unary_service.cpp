/*
 * Registers a list of method names as unary handlers over raw byte buffers and routes each
 * incoming call to the subclass's StartCall without decoding its message.
 */
#include "grpcgw/raw_unary_service.h"

#include <grpcpp/impl/codegen/server_callback_handlers.h>
#include <grpcpp/impl/rpc_service_method.h>

namespace veil::grpcgw {

RawUnaryService::RawUnaryService(const std::vector<std::string>& fullMethods) : methods_(fullMethods) {
  for (std::size_t index = 0; index < methods_.size(); ++index) {
    const std::string& method = methods_[index];
    AddMethod(new grpc::internal::RpcServiceMethod(method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
    // The index must match the order of the AddMethod calls, since the library finds the method by
    // position; this also supplies the handler left null above.
    MarkMethodRawCallback(static_cast<int>(index),
                          new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                              [this, &method](grpc::CallbackServerContext* incoming, const grpc::ByteBuffer* request,
                                              grpc::ByteBuffer* response) {
                                return StartCall(method, incoming, *request, response);
                              }));
  }
}

}  // namespace veil::grpcgw
