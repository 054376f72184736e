#pragma once
// The event loops, and the client on them, that the gRPC side's unary calls to the video
// API share: the relay of the contract's other unary methods and the locally served
// methods. One set of loops and connections serves both, so the local methods get the
// loop client's handling of answers (one message, exactly) and its speed.

#include <memory>

#include "backend/loop_unary_client.h"
#include "common/event_loop_threads.h"
#include "config/grpc_client.h"

namespace veil::grpcgw {

class LoopUpstream {
 public:
  // Runs `loops`, which `client` was made on.
  LoopUpstream(std::unique_ptr<EventLoopThreads> loops, std::shared_ptr<const backend::LoopUnaryClient> client);
  // Goes once the server is gone, so no call is left: the loops stop, the client's
  // connections go while the loops still exist, then the loops.
  ~LoopUpstream();
  LoopUpstream(const LoopUpstream&) = delete;
  LoopUpstream& operator=(const LoopUpstream&) = delete;

  const backend::LoopUnaryClient& Client() const { return *client_; }

 private:
  std::unique_ptr<EventLoopThreads> loops_;
  std::shared_ptr<const backend::LoopUnaryClient> client_;
};

// Loops and client for the hosts of `upstream`, as many loops as it asks connections per
// host. Null when a host is not a target the loops can dial ("host:port"): the library's
// client serves those. Throws veil::Error when the TLS material is not usable.
std::shared_ptr<const LoopUpstream> NewLoopUpstream(const config::GRPCClient& upstream);

}  // namespace veil::grpcgw
