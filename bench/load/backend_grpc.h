#pragma once
// The load backend's gRPC side (TLS): the four video-API methods the gateway calls or the
// load reaches (GetUserIDByToken, GetInstructionsForGateway, GetChannel, GetRecord) and
// the bench-only server-streaming service. Every other method answers Unimplemented.

#include <memory>
#include <string>

#include <grpcpp/server.h>

#include "backend_payloads.h"
#include "backend_stats.h"

namespace veil::bench {

struct GrpcSettings {
  std::string address;  // host:port
  std::string certPem;  // server certificate (chain)
  std::string keyPem;
  std::string token;   // the one token GetUserIDByToken accepts
  std::string userID;  // what it answers for that token
};

// The running server and the services it dispatches to.
class GrpcBackend {
 public:
  // Builds and starts the server; throws veil::Error when it cannot listen. `settings`,
  // `payloads` and `stats` must outlive this object.
  GrpcBackend(const GrpcSettings& settings, const Payloads& payloads, BackendStats& stats);
  ~GrpcBackend();
  GrpcBackend(const GrpcBackend&) = delete;
  GrpcBackend& operator=(const GrpcBackend&) = delete;

 private:
  struct Services;
  std::unique_ptr<Services> services_;  // declared first: it must outlive the server
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace veil::bench
