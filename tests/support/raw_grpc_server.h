#pragma once
// A gRPC server on a bare HTTP/2 connection (TLS with ALPN h2), for what the library's
// own server refuses to send: it answers every call with the given header fields, one
// message and the given trailer fields, as they are.

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_certs.h"

namespace veil::testing {

class RawGrpcServer {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // Listens on 127.0.0.1 (any free port) with `identity`; `trailer` should hold the
  // "grpc-status" the calls end with. The answer's body is `message` framed as one
  // message, or with `asBody` the bytes of `message` as they are (none, several messages).
  RawGrpcServer(const KeyPair& identity, Fields header, std::string message, Fields trailer, bool asBody = false);
  ~RawGrpcServer();
  RawGrpcServer(const RawGrpcServer&) = delete;
  RawGrpcServer& operator=(const RawGrpcServer&) = delete;

  int port() const { return port_; }
  int Calls() const { return calls_.load(); }

 private:
  void Serve(int client);

  const KeyPair identity_;
  const Fields header_;
  const std::string message_;
  const Fields trailer_;
  const bool asBody_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> calls_{0};
  std::thread thread_;
};

}  // namespace veil::testing
