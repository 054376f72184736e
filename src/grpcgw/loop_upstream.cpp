/*
 * Joins event loops with the client made on them: NewLoopUpstream creates the loops, then the
 * client, and the LoopUpstream built from both runs the loops until it is destroyed.
 */
#include "grpcgw/loop_upstream.h"

#include <thread>

#include "backend/connection.h"

namespace veil::grpcgw {

LoopUpstream::LoopUpstream(std::unique_ptr<EventLoopThreads> loops,
                           std::shared_ptr<const backend::LoopUnaryClient> client)
    : loops_(std::move(loops)), client_(std::move(client)) {
  // Called once both members are set, so the client is complete before the loops are told to run.
  loops_->Run();
}

LoopUpstream::~LoopUpstream() {
  loops_->Stop();
  client_.reset();
}

std::shared_ptr<const LoopUpstream> NewLoopUpstream(const config::GRPCClient& upstream) {
  const std::uint32_t count =
      backend::ConnectionsPerHost(upstream.ConnectionsPerHost, std::thread::hardware_concurrency());
  auto loops = std::make_unique<EventLoopThreads>(count);
  auto client = backend::NewLoopUnaryClient(loops->Loops(), upstream);
  // Threads only for hosts the loops can dial.
  if (!client) return nullptr;
  return std::make_shared<const LoopUpstream>(std::move(loops), std::move(client));
}

}  // namespace veil::grpcgw
