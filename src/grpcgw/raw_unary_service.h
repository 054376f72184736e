#pragma once
// A gRPC service of unary methods taken by name and served as raw bytes: the relays'
// common registration.

#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/support/server_callback.h>

namespace veil::grpcgw {

class RawUnaryService : public grpc::Service {
 protected:
  // Registers each of `fullMethods` ("/package.Service/Method"); their calls go to StartCall.
  explicit RawUnaryService(const std::vector<std::string>& fullMethods);

  // Starts one call of `method` and returns the reactor that answers it.
  virtual grpc::ServerUnaryReactor* StartCall(const std::string& method, grpc::CallbackServerContext* incoming,
                                              const grpc::ByteBuffer& request, grpc::ByteBuffer* response) = 0;

 private:
  // The method names stay put: the registered methods point into them.
  const std::vector<std::string> methods_;
};

}  // namespace veil::grpcgw
