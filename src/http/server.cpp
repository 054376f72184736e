#include "http/server.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

#include "common/error.h"
#include "common/release_later.h"
#include "common/system_error_text.h"
#include "http/connection_state.h"
#include "http/connection_tracker.h"
#include "http/http1_connection.h"
#include "http/http2_connection.h"
#include "common/tls_files.h"
#include "http/tls.h"

namespace veil::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// Failures of accept that pass (too many open files, a connection reset before it
// was taken): wait a little and go on.
bool IsTemporaryAcceptFailure(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::connection_reset;
}

// An io_context whose pending work can be destroyed before the context itself goes.
// A request's handling that is still waiting when the loops stop (on a video API that
// never answers) may hold the last reference to the outbound client, which has a part
// on every loop: its frame must be destroyed while all the loops' contexts exist.
struct LoopContext : asio::io_context {
  using asio::io_context::io_context;
  using asio::execution_context::shutdown;  // destroys the work not run, keeps the context
};

// One event loop: an io_context run by one thread. Work started on a loop stays on it,
// so handlers of a connection never wait for each other across threads.
struct EventLoop {
  LoopContext io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
};

std::vector<std::unique_ptr<EventLoop>> MakeLoops(const ServerLimits& limits) {
  const unsigned count = limits.Threads ? limits.Threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<EventLoop>> loops;
  for (unsigned i = 0; i < count; ++i) loops.push_back(std::make_unique<EventLoop>());
  return loops;
}

}  // namespace

struct Server::Impl {
  Impl(const config::HTTP& s, ServerLimits l, const Router& r)
      : settings(s), limits(l), router(r), loops(MakeLoops(limits)) {}

  config::HTTP settings;
  ServerLimits limits;
  const Router& router;
  ConnectionTracker tracker;
  std::optional<asio::ssl::context> tls;
  tcp::endpoint bound;

  std::mutex lifecycle;  // Start and Shutdown run one at a time
  std::mutex mutex;
  std::condition_variable ended;
  bool started = false;
  bool stopped = false;
  std::optional<std::string> failure;

  // Declared last so that they go first: their pending coroutines still reach the
  // members above while they are destroyed.
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::optional<tcp::acceptor> acceptor;
  // The accept loop and the acceptor's closing run here, never at the same time.
  asio::strand<asio::io_context::executor_type> acceptStrand = asio::make_strand(loops.front()->io);
  std::size_t nextLoop = 0;  // new connections go to the loops in turn

  void Bind();
  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> RunConnection(tcp::socket socket, std::shared_ptr<ConnectionState> state);
  void Fail(std::string text);
};

void Server::Impl::Bind() {
  const std::string address = settings.Address();
  boost::system::error_code ec;
  std::vector<tcp::endpoint> candidates;
  if (settings.Host.empty()) {
    candidates = {tcp::endpoint(asio::ip::address_v6::any(), settings.Port),
                  tcp::endpoint(asio::ip::address_v4::any(), settings.Port)};
  } else {
    tcp::resolver resolver(loops.front()->io);
    auto results = resolver.resolve(settings.Host, std::to_string(settings.Port),
                                    tcp::resolver::numeric_service | tcp::resolver::passive, ec);
    if (ec) throw veil::Error(fmt::format("listen tcp {}: {}", address, ec.message()));
    for (const auto& entry : results) candidates.push_back(entry.endpoint());
  }
  for (const auto& endpoint : candidates) {
    tcp::acceptor a(loops.front()->io);
    a.open(endpoint.protocol(), ec);
    if (ec) continue;  // e.g. no IPv6 on this host: try the next candidate
    if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) a.set_option(asio::ip::v6_only(false), ec);
    a.set_option(tcp::acceptor::reuse_address(true), ec);
    a.bind(endpoint, ec);
    if (ec) break;
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) break;
    bound = a.local_endpoint();
    acceptor.emplace(std::move(a));
    return;
  }
  throw veil::Error(fmt::format("listen tcp {}: bind: {}", address, ec ? SystemErrorText(ec.message()) : "no usable address"));
}

void Server::Impl::Fail(std::string text) {
  std::lock_guard lock(mutex);
  if (!failure) failure = std::move(text);
  ended.notify_all();
}

asio::awaitable<void> Server::Impl::AcceptLoop() {
  asio::steady_timer pause(acceptStrand);
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    asio::io_context& loop = loops[nextLoop]->io;
    // Each loop is run by one thread, which already keeps a connection's steps in order;
    // a strand on top would only add its own queue to every step.
    auto [ec, socket] = co_await acceptor->async_accept(loop, kNoThrow);
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      if (!IsTemporaryAcceptFailure(ec)) {
        Fail(fmt::format("accept tcp {}: {}", FormatEndpoint(bound), ec.message()));
        co_return;
      }
      pause.expires_after(backoff);
      co_await pause.async_wait(kNoThrow);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    nextLoop = (nextLoop + 1) % loops.size();
    auto executor = socket.get_executor();
    // The connection's work is bound to its hang-up signal, which has to outlive the
    // work's last step (clearing its slot) and so is let go of only after that.
    auto state = std::make_shared<ConnectionState>();
    auto bound = asio::bind_cancellation_slot(state->hangup.slot(), [executor, state](std::exception_ptr) mutable {
      ReleaseLater(executor, std::move(state));
    });
    asio::co_spawn(executor, RunConnection(std::move(socket), state), std::move(bound));
  }
}

asio::awaitable<void> Server::Impl::RunConnection(tcp::socket socket, std::shared_ptr<ConnectionState> state) {
  std::weak_ptr<ConnectionState> weak = state;
  auto executor = socket.get_executor();
  // The server's requests reach the connection on its own loop.
  auto onLoop = [executor, weak](std::function<void()> ConnectionState::*member) {
    return [executor, weak, member] {
      asio::post(executor, [weak, member] {
        if (auto s = weak.lock(); s && (*s.*member)) (*s.*member)();
      });
    };
  };
  std::uint64_t id = tracker.Add({onLoop(&ConnectionState::drain), onLoop(&ConnectionState::close)});
  try {
    boost::system::error_code ec;
    tcp::endpoint remote = socket.remote_endpoint(ec);
    socket.set_option(tcp::no_delay(true), ec);
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await ServeHttp1(stream, router, limits, *state, remote, false);
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      // Read what the client still sends for a moment, so that closing does not
      // reset the connection before the client has read the answer.
      std::array<char, 4096> sink;
      stream.expires_after(std::chrono::milliseconds(500));
      for (;;) {
        auto [readError, n] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
        if (readError) break;
      }
      stream.socket().close(ec);
    } else {
      beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
      state->close = [&stream] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream).socket().close(ignored);
      };
      state->drain = state->close;
      beast::get_lowest_layer(stream).expires_after(limits.ReadHeaderTimeout);
      auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
      if (!handshakeError) {
        if (NegotiatedProtocol(stream.native_handle()) == "h2") {
          auto connection = std::make_shared<Http2Connection>(std::move(stream), router, limits, remote);
          co_await connection->Run(*state);
        } else {
          co_await ServeHttp1(stream, router, limits, *state, remote, true);
          beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
          co_await stream.async_shutdown(kNoThrow);
          beast::get_lowest_layer(stream).socket().close(ec);
        }
      }
    }
  } catch (...) {
    // Resource exhaustion only; the connection is dropped.
  }
  state->drain = nullptr;
  state->close = nullptr;
  tracker.Remove(id);
}

Server::Server(const config::HTTP& settings, ServerLimits limits, const Router& router)
    : impl_(std::make_unique<Impl>(settings, limits, router)) {}

Server::~Server() { Shutdown(std::chrono::nanoseconds(0)); }

void Server::Start() {
  Impl& s = *impl_;
  std::lock_guard life(s.lifecycle);
  {
    std::lock_guard lock(s.mutex);
    if (s.started) throw veil::Error("http server already started");
    if (s.stopped) return;  // shut down before it started: nothing to serve
  }
  if (s.settings.SSL.IsEnabled) {
    s.tls.emplace(MakeServerTlsContext(veil::ParseBytesFromCertFile(s.settings.SSL.Server.Cert),
                                       veil::ParseBytesFromCertFile(s.settings.SSL.Server.PrivateKey)));
  }
  s.Bind();
  std::string line = fmt::format("⇨ {} server started on {}\n", s.tls ? "https" : "http", FormatEndpoint(s.bound));
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  for (auto& loop : s.loops) loop->work.emplace(loop->io.get_executor());
  asio::co_spawn(s.acceptStrand, s.AcceptLoop(), asio::detached);
  {
    std::lock_guard lock(s.mutex);
    s.started = true;
  }
  for (auto& loop : s.loops) {
    loop->thread = std::thread([&io = loop->io] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (...) {
          // A failure escaping a handler must not take the thread down.
        }
      }
    });
  }
}

tcp::endpoint Server::LocalEndpoint() const { return impl_->bound; }

std::string Server::Address() const { return FormatEndpoint(impl_->bound); }

void Server::Wait() {
  Impl& s = *impl_;
  std::optional<std::string> failure;
  {
    std::unique_lock lock(s.mutex);
    s.ended.wait(lock, [&] { return s.stopped || s.failure.has_value(); });
    failure = s.failure;
  }
  if (failure) {
    Shutdown(std::chrono::nanoseconds(0));
    throw veil::Error(*failure);
  }
}

std::vector<std::reference_wrapper<boost::asio::io_context>> Server::EventLoops() {
  std::vector<std::reference_wrapper<asio::io_context>> loops;
  for (auto& loop : impl_->loops) loops.emplace_back(loop->io);
  return loops;
}

void Server::Serve() {
  Start();
  Wait();
}

void Server::Shutdown(std::chrono::nanoseconds grace, const std::function<bool()>& backgroundDone) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  Impl& s = *impl_;
  std::lock_guard life(s.lifecycle);
  {
    std::lock_guard lock(s.mutex);
    if (s.stopped) return;
    s.stopped = true;
    if (!s.started) {
      s.ended.notify_all();
      return;
    }
  }
  // The acceptor belongs to the accept loop's strand; close it there.
  std::promise<void> closed;
  asio::post(s.acceptStrand, [&s, &closed] {
    boost::system::error_code ignored;
    s.acceptor->close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  s.tracker.DrainAll();
  if (!s.tracker.WaitEmpty(grace)) {
    s.tracker.CloseAll();
    s.tracker.WaitEmpty(std::chrono::milliseconds(200));
  }
  if (backgroundDone) {
    // Rarely more than one short wait: such tasks are a call to a service each.
    while (!backgroundDone() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (auto& loop : s.loops) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& loop : s.loops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  // What never finished (a request waiting on a video API that does not answer) goes
  // now, while every loop, the router and the outbound client still exist.
  for (auto& loop : s.loops) loop->io.shutdown();
  std::lock_guard lock(s.mutex);
  s.ended.notify_all();
}

}  // namespace veil::http
