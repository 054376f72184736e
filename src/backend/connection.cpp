#include "backend/connection.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/support/channel_arguments.h>

#include "backend/transport_security.h"
#include "common/error.h"
#include "common/grpc_limits.h"

namespace veil::backend {
namespace {

// A channel to an empty list of addresses: no name is looked up and every call fails
// at once with Unavailable, which is what a connection to no host must do.
constexpr const char* kNoAddressTarget = "ipv4:";

// Channels made with equal arguments share one connection to their host; this argument,
// set from the second connection on, keeps a host's connections apart.
constexpr const char* kConnectionIndexArgument = "veil.connection_index";

constexpr unsigned kCoresPerAutomaticConnection = 2;
constexpr unsigned kMostAutomaticConnections = 8;

grpc::ChannelArguments DefaultArguments(std::uint32_t connectionIndex) {
  grpc::ChannelArguments arguments;
  if (connectionIndex > 0) arguments.SetInt(kConnectionIndexArgument, static_cast<int>(connectionIndex));
  arguments.SetMaxReceiveMessageSize(kMaxGrpcMessageSize);
  arguments.SetMaxSendMessageSize(kMaxGrpcMessageSize);
  arguments.SetInt(GRPC_ARG_MAX_METADATA_SIZE, kGrpcMaxMetadataSize);
  arguments.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  arguments.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kGrpcStreamWindow);
  // Nothing reads channelz's per-call counts and times.
  arguments.SetInt(GRPC_ARG_ENABLE_CHANNELZ, 0);
  return arguments;
}

std::shared_ptr<grpc::Channel> Dial(const std::string& target, const std::shared_ptr<grpc::ChannelCredentials>& credentials,
                                   std::uint32_t connectionIndex) {
  auto channel = grpc::CreateCustomChannel(target, credentials, DefaultArguments(connectionIndex));
  if (!channel) throw veil::Error(fmt::format("grpc client: cannot create a channel to {}", target));
  return channel;
}

}  // namespace

Connection::Connection(std::string target, std::vector<std::shared_ptr<grpc::Channel>> channels)
    : target_(std::move(target)), channels_(std::move(channels)) {
  if (channels_.empty()) throw veil::Error("grpc client: a connection needs at least one channel");
}

std::size_t Connection::NextIndex() const {
  const std::size_t count = channels_.size();
  if (count == 1) return 0;
  const std::size_t first = next_.fetch_add(1, std::memory_order_relaxed) % count;
  // The turn goes to the first channel from it that is connected, as round-robin
  // balancing sends calls only to what is up: a call on a channel that is not connected
  // fails when its host is down. Channels passed over are asked to connect, so that a
  // host that comes back, or one not yet used, joins the turns. With none connected, the
  // first that is connecting (or idle) from the turn takes the call; with all failing, the
  // turn's own.
  std::size_t connecting = count;
  std::size_t idle = count;
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t index = (first + step) % count;
    switch (channels_[index]->GetState(/*try_to_connect=*/true)) {
      case GRPC_CHANNEL_READY:
        return index;
      case GRPC_CHANNEL_CONNECTING:
        if (connecting == count) connecting = index;
        break;
      case GRPC_CHANNEL_IDLE:
        if (idle == count) idle = index;
        break;
      default:
        break;
    }
  }
  if (connecting != count) return connecting;
  return idle != count ? idle : first;
}

std::shared_ptr<grpc::Channel> Connection::Pick() const { return channels_[NextIndex()]; }

ChannelPicker NewChannelPicker(std::shared_ptr<const Connection> connection) {
  return [connection = std::move(connection)] { return connection->Pick(); };
}

std::uint32_t ConnectionsPerHost(std::uint32_t configured, unsigned cores) {
  if (configured > 0) return configured;
  return std::clamp(cores / kCoresPerAutomaticConnection, 1u, kMostAutomaticConnections);
}

std::shared_ptr<const Connection> New(const config::GRPCClient& settings) {
  const auto credentials = NewTransportCredentials(settings.SSL);
  const auto& hosts = settings.Hosts;
  const std::string target = hosts.size() == 1 ? hosts.front() : fmt::format("{}:///{}", "multi", fmt::join(hosts, ","));
  if (hosts.empty()) return std::make_shared<Connection>(target, std::vector{Dial(kNoAddressTarget, credentials, 0)});
  const std::uint32_t perHost = ConnectionsPerHost(settings.ConnectionsPerHost, std::thread::hardware_concurrency());
  // A channel per host and connection, so that each host's certificate is checked under
  // its own name; in the rotation the hosts take turns before a host's next connection.
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  for (std::uint32_t index = 0; index < perHost; ++index) {
    for (const auto& host : hosts) channels.push_back(Dial(host, credentials, index));
  }
  return std::make_shared<Connection>(target, std::move(channels));
}

}  // namespace veil::backend
