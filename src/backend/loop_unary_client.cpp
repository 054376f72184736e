#include "backend/loop_unary_client.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/rpc_error.h"
#include "backend/transport_security.h"

namespace veil::backend {
namespace asio = boost::asio;
namespace {

// How long calls fail at once after a connection's set-up failed, before the next dial.
constexpr auto kRedialPause = std::chrono::seconds(1);
constexpr std::string_view kDnsScheme = "dns:///";

bool IsPort(std::string_view port) {
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](unsigned char c) {
    return std::isdigit(c) != 0;
  });
}

// "host:port", "[v6]:port" or "host" (port 443, as the library assumes), optionally after
// "dns:///"; anything else (other schemes, unix sockets, bare IPv6) is not ours to dial.
std::optional<UnaryTarget> ParseTarget(std::string_view configured) {
  if (configured.starts_with(kDnsScheme)) configured.remove_prefix(kDnsScheme.size());
  if (configured.empty() || configured.find('/') != std::string_view::npos) return std::nullopt;
  UnaryTarget target;
  target.authority = std::string(configured);
  std::string_view host, port = "443";
  if (configured.front() == '[') {
    const auto close = configured.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = configured.substr(1, close - 1);
    const auto rest = configured.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const auto colon = configured.rfind(':');
    if (colon != std::string_view::npos) {
      if (configured.find(':') != colon) return std::nullopt;
      host = configured.substr(0, colon);
      port = configured.substr(colon + 1);
    } else {
      host = configured;
    }
  }
  if (host.empty() || !IsPort(port)) return std::nullopt;
  target.host = std::string(host);
  target.port = std::string(port);
  return target;
}

std::optional<std::chrono::steady_clock::time_point> SteadyDeadline(
    const std::optional<std::chrono::system_clock::time_point>& deadline) {
  // The largest time point is how the gRPC library writes "no deadline".
  if (!deadline || *deadline == std::chrono::system_clock::time_point::max()) return std::nullopt;
  const auto now = std::chrono::system_clock::now();
  // Compared first: the difference of far-apart time points does not fit the type.
  if (*deadline <= now) return std::chrono::steady_clock::time_point::min();
  const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(*deadline - now);
  const auto steadyNow = std::chrono::steady_clock::now();
  if (left >= std::chrono::steady_clock::time_point::max() - steadyNow) return std::nullopt;  // no limit in effect
  return steadyNow + left;
}

UnaryRequest NewRequest(std::string path, std::string message, CallContext context) {
  UnaryRequest request;
  request.path = std::move(path);
  request.message = std::move(message);
  request.deadline = SteadyDeadline(context.deadline);
  request.metadata.reserve(context.metadata.size());
  for (auto& [key, value] : context.metadata) request.metadata.emplace_back(WireMetadataKey(key), std::move(value));
  return request;
}

UnaryReply Unavailable(std::string why) {
  UnaryReply reply;
  reply.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, std::move(why));
  return reply;
}

}  // namespace

// The connections of one loop, used on that loop's thread only.
struct LoopUnaryClient::Loop {
  struct Host {
    std::shared_ptr<const UnaryTarget> target;
    std::shared_ptr<UnaryH2Connection> connection;
  };

  asio::io_context::executor_type executor;
  std::vector<Host> hosts;
  std::size_t rotation = 0;

  // The host whose turn it is, passed over while a set-up failed within the pause, as
  // round-robin balancing leaves out what is down; with every host down the turn is kept.
  Host& NextHost() {
    const std::size_t first = rotation++ % hosts.size();
    for (std::size_t step = 0; step < hosts.size(); ++step) {
      Host& host = hosts[(first + step) % hosts.size()];
      const auto& connection = host.connection;
      if (!connection || connection->Accepting() || !connection->SetupFailedWithin(kRedialPause)) return host;
    }
    return hosts[first];
  }

  // The connection for the next call: the current one while it takes calls (or while a
  // failed set-up is recent, so that calls fail at once), otherwise a new one.
  std::shared_ptr<UnaryH2Connection> Connection(Host& host) {
    auto& current = host.connection;
    if (!current || (!current->Accepting() && !current->SetupFailedWithin(kRedialPause))) {
      current = std::make_shared<UnaryH2Connection>(executor, host.target);
      current->Open();
    }
    return current;
  }
};

LoopUnaryClient::LoopUnaryClient(const Loops& loops, std::vector<std::shared_ptr<const UnaryTarget>> targets) {
  for (asio::io_context& io : loops) {
    auto loop = std::make_unique<Loop>(Loop{io.get_executor(), {}, 0});
    for (const auto& target : targets) loop->hosts.push_back({target, nullptr});
    loops_.push_back(std::move(loop));
  }
}

LoopUnaryClient::~LoopUnaryClient() = default;

LoopUnaryClient::Loop* LoopUnaryClient::Current() const {
  for (const auto& loop : loops_) {
    if (loop->executor.running_in_this_thread()) return loop.get();
  }
  return nullptr;
}

asio::awaitable<std::string> LoopUnaryClient::Call(std::string path, std::string message, CallContext context,
                                                   AnswerReader read) const {
  UnaryRequest request = NewRequest(std::move(path), std::move(message), std::move(context));
  if (loops_.empty()) throw RpcError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "no event loop to call on"));
  // Handed back, not awaited here: no coroutine frame of its own on every call.
  if (Loop* loop = Current()) return CallOn(*loop, std::move(request), read);
  Loop& other = *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
  return asio::co_spawn(other.executor, CallOn(other, std::move(request), read), asio::use_awaitable);
}

asio::awaitable<std::string> LoopUnaryClient::CallOn(Loop& loop, UnaryRequest request, AnswerReader read) const {
  UnaryReply reply = co_await Exchange(loop, std::move(request));
  if (!reply.status.ok()) throw RpcError(std::move(reply.status));
  if (read) co_return read(std::move(reply.message));
  co_return std::move(reply.message);
}

asio::awaitable<UnaryReply> LoopUnaryClient::Exchange(Loop& loop, UnaryRequest request) const {
  if (loop.hosts.empty()) co_return Unavailable("no host to call");
  Loop::Host* host = &loop.NextHost();
  for (std::size_t attempt = 0;; ++attempt) {
    // The connection keeps itself alive while it runs; holding it here as well would make a
    // cycle through the call's handler (this frame) that nothing breaks if the loop goes
    // away with the call in flight.
    // The request moves into the call; a call never processed gives it back.
    // The caller's cancellation (its client left) ends the call.
    auto initiate = [&loop, host, &request](auto handler) {
      auto executor = asio::get_associated_executor(handler);
      auto cancel = asio::get_associated_cancellation_slot(handler);
      loop.Connection(*host)->Start(std::move(request), std::move(executor), ReplyHandler(std::move(handler)),
                                   std::move(cancel));
    };
    UnaryReply reply = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(UnaryReply)>(
        std::move(initiate), asio::use_awaitable);
    // A call the server never processed comes back unsent and goes again, on a new
    // connection to the host whose turn is next: a host whose dial just failed is passed
    // over then, so a call that drew dead hosts in a row (their pauses ran out together)
    // is served by a live one. Once more for a single host, at most once per other host.
    if (reply.unsent && attempt < std::max<std::size_t>(1, loop.hosts.size() - 1)) {
      request = std::move(*reply.unsent);
      host = &loop.NextHost();
      continue;
    }
    reply.unsent.reset();
    co_return reply;
  }
}

// Used on the call's loop only: the cancellation may come after the call has ended, when
// the signal has nothing left to reach.
struct LoopUnaryClient::RelayCancel::State {
  asio::cancellation_signal signal;
  bool ended = false;
};

void LoopUnaryClient::RelayCancel::operator()() const {
  if (!state_) return;
  asio::post(*loop_, [state = state_] {
    if (!state->ended) state->signal.emit(asio::cancellation_type::terminal);
  });
}

LoopUnaryClient::RelayCancel LoopUnaryClient::Relay(std::string path, std::string message, CallContext context,
                                                    ReplyHandler done) const {
  UnaryRequest request = NewRequest(std::move(path), std::move(message), std::move(context));
  if (loops_.empty()) {
    std::move(done)(Unavailable("no event loop to call on"));
    return {};
  }
  Loop& loop = *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
  auto state = std::make_shared<RelayCancel::State>();
  auto finished = [state, done = std::move(done)](std::exception_ptr failure, UnaryReply reply) mutable {
    state->ended = true;
    if (failure) {
      // Nothing in the exchange throws but the allocator; the caller still gets its answer.
      reply = UnaryReply();
      reply.status = grpc::Status(grpc::StatusCode::INTERNAL, "the call failed inside the gateway");
    }
    std::move(done)(std::move(reply));
  };
  asio::co_spawn(loop.executor, Exchange(loop, std::move(request)),
                 asio::bind_cancellation_slot(state->signal.slot(), std::move(finished)));
  return RelayCancel(loop.executor, std::move(state));
}

std::shared_ptr<const LoopUnaryClient> NewLoopUnaryClient(const LoopUnaryClient::Loops& loops,
                                                          const config::GRPCClient& settings) {
  std::vector<UnaryTarget> parsed;
  for (const auto& host : settings.Hosts) {
    auto target = ParseTarget(host);
    if (!target) return nullptr;
    parsed.push_back(std::move(*target));
  }
  const auto tls = NewLoopTlsContext(settings.SSL);
  std::vector<std::shared_ptr<const UnaryTarget>> targets;
  for (auto& target : parsed) {
    target.tls = tls;
    target.verifyName = !settings.SSL.Server.InsecureSkipVerify;
    if (settings.ConnectTimeOut.count() > 0) {
      target.connectTimeout = std::chrono::duration_cast<std::chrono::nanoseconds>(settings.ConnectTimeOut);
    }
    targets.push_back(std::make_shared<const UnaryTarget>(std::move(target)));
  }
  return std::make_shared<const LoopUnaryClient>(loops, std::move(targets));
}

}  // namespace veil::backend
