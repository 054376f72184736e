#pragma once
// The gateway's gRPC endpoint for internal callers of the video API: TLS always,
// optionally mutual TLS with the peer check; four methods of api_video.Api served
// locally (behind recovery and metadata propagation), everything else relayed by the
// stream proxy.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "config/config.h"
#include "config/grpc_client.h"
#include "grpcgw/api_server.h"
#include "grpcgw/server.h"
#include "grpcgw/stream_director.h"
#include "logger/logger.h"

namespace veil::grpcgw {

class ProxyServer {
 public:
  ProxyServer(std::unique_ptr<Server> srv, StreamDirector director, config::Config config, logger::Logger logger);
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Listens on listen.grpc.host ":" listen.grpc.port, logs "start listening: <quoted
  // address>" and serves on gRPC's own threads. Returns once listen.grpc
  // .maxRequestProcessingTime has passed with the server serving (at once for zero), or
  // earlier when the server is shut down meanwhile. Throws veil::Error "cannot listen
  // <address> with err <reason>" when the address cannot be bound. Without mutual TLS it
  // first logs a warning that any TLS client may call.
  void Start();

  // The port the server listens on (the one the system picked when 0 was configured).
  int Port() const;

  // Stops accepting calls; calls still running end at `deadline`. Wakes a waiting Start.
  void Shutdown(std::chrono::system_clock::time_point deadline);

 private:
  std::unique_ptr<Server> srv_;
  StreamDirector director_;
  config::Config config_;
  logger::Logger logger_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool shutDown_ = false;
  int port_ = 0;
};

// Builds the server of `director` and the local methods of `apiServer` from `config`
// (listen.grpc.ssl.server, application.mutualTls, application.organizationId,
// listen.grpc.maxConcurrentStreams). The video API's other unary methods go to
// `videoApi` on the relay's own event loops, or through `director` when its hosts are
// targets only the library dials. Throws veil::Error, logged as "try to get mtls opts
// with err: <text>", when the TLS material is unusable.
std::unique_ptr<ProxyServer> New(StreamDirector director, const config::GRPCClient& videoApi,
                                 const ApiServer& apiServer, logger::Logger logger, const config::Config& config);

}  // namespace veil::grpcgw
