#pragma once
// An outbound gRPC connection to the hosts of one service entry (`services.grpc.<name>`).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/channel.h>

#include "config/grpc_client.h"

namespace veil::backend {

// Picks the channel for the next call; the same type as grpcgw::ChannelPicker, so the
// stream proxy can take it as it is.
using ChannelPicker = std::function<std::shared_ptr<grpc::Channel>()>;

// One or more gRPC channels behind one name. With a single host its channels dial that
// target through DNS with the library's default (first address) balancing. With several
// hosts each host has its own channels, each verifying its server under that host's own
// name. Each host gets ConnectionsPerHost channels, each with a connection of its own,
// and calls rotate over all of them in turn (round robin). With no host at all there is
// one channel with no address, on which every call fails with code 14 (Unavailable).
//
// Every channel lifts the message size limits to 2147483647 bytes both ways. Creation
// neither resolves names nor connects: an unreachable backend shows only in its calls.
// Shared by any number of concurrent callers; never changes after construction.
class Connection {
 public:
  Connection(std::string target, std::vector<std::shared_ptr<grpc::Channel>> channels);

  // The channel for the next call.
  std::shared_ptr<grpc::Channel> Pick() const;
  // The index in Channels() of the next call's channel; advances the rotation.
  std::size_t NextIndex() const;
  const std::vector<std::shared_ptr<grpc::Channel>>& Channels() const { return channels_; }
  // The dialled target: the host itself, or "multi:///" followed by the hosts joined by ",".
  const std::string& Target() const { return target_; }

 private:
  std::string target_;
  std::vector<std::shared_ptr<grpc::Channel>> channels_;
  mutable std::atomic<std::size_t> next_{0};
};

// A picker over `connection` that keeps it alive.
ChannelPicker NewChannelPicker(std::shared_ptr<const Connection> connection);

// The gRPC library serves each HTTP/2 connection under one lock, so one connection's
// calls use at most about one core, while the library runs its callbacks on about one
// thread per two cores: on a machine with many cores, those threads queue on a single
// connection. About a connection per callback thread lets each work on its own; on two
// cores one connection batches more calls per write. Unless configured (> 0): one per
// two cores, 1 to 8.
std::uint32_t ConnectionsPerHost(std::uint32_t configured, unsigned cores);

// Opens the connection of `settings`. Throws veil::Error when the TLS material is not
// usable (see NewTransportCredentials) or the library refuses the channel.
std::shared_ptr<const Connection> New(const config::GRPCClient& settings);

// One generated stub per channel of a connection, rotated with the connection's own
// rotation. `Service` is a generated service class (such as api_video::Api).
template <typename Service>
class Stubs {
 public:
  using Stub = typename Service::Stub;

  explicit Stubs(std::shared_ptr<const Connection> connection) : connection_(std::move(connection)) {
    for (const auto& channel : connection_->Channels()) stubs_.push_back(Service::NewStub(channel));
  }

  // The stub for the next call.
  Stub& Next() const { return *stubs_[connection_->NextIndex()]; }
  const std::shared_ptr<const Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<const Connection> connection_;
  std::vector<std::unique_ptr<Stub>> stubs_;
};

}  // namespace veil::backend
