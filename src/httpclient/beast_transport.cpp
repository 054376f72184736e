#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <tuple>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>

#include "common/http1_wire.h"
#include "common/redacted_url.h"
#include "common/release_later.h"
#include "common/socket_deadline.h"
#include "common/tls_client.h"
#include "common/tls_files.h"
#include "httpclient/body_decoding.h"
#include "httpclient/destination.h"
#include "httpclient/redirect.h"
#include "httpclient/request_head.h"
#include "httpclient/response_reader.h"
#include "httpclient/transport.h"

namespace veil::httpclient {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 256 * 1024;
constexpr std::size_t kReadBufferSize = 16 * 1024;
constexpr int kStaleRetries = 3;  // reused connections the server may have closed meanwhile

std::string Describe(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return "Operation timed out";
  if (ec == asio::error::operation_aborted) return "request cancelled";
  return ec.message();
}

// An answer whose head announces a body: a Content-Length other than 0, or a Transfer-Encoding.
bool AnnouncesABody(const Response& response) {
  if (HeaderOf(response.headers, "Transfer-Encoding")) return true;
  const auto length = HeaderOf(response.headers, "Content-Length");
  return length && boost::algorithm::trim_copy(*length) != "0";
}

// Declared ahead for the weak pointer in Connection, whose destructor is defined after this class
// because it calls Closed.
class BeastTransport;

// One upstream connection, plain or TLS; tells its transport when it closes so that the
// per-host count stays right.
struct Connection {
  Connection(std::weak_ptr<BeastTransport> o, std::string k) : owner(std::move(o)), key(std::move(k)) {}
  ~Connection();

  beast::tcp_stream& Lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
  void Abort() {
    cancelled = true;
    if (secure || plain) Lowest().cancel();
  }
  // Limits connecting: the stream's own timers, once per connection.
  void ExpireAt(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) {
      Lowest().expires_never();
    } else {
      Lowest().expires_at(deadline);
    }
  }
  // Limits the exchange beginning now, once connected: one timer for all of the
  // connection's exchanges instead of one wait per read and write. `tick`: the time limit
  // of requests, the longest the timer waits.
  void ExchangeUntil(Clock::time_point deadline, Clock::duration tick) {
    if (!exchangeDeadline) {
      Lowest().expires_never();
      exchangeDeadline.emplace(Lowest().socket(), tick);
    }
    if (deadline == Clock::time_point::max()) {
      exchangeDeadline->ExpiresNever();
    } else {
      exchangeDeadline->ExpiresAt(deadline);
    }
  }
  // The exchange is over; the connection may wait in the pool for as long as it likes.
  void ExchangeDone() {
    if (exchangeDeadline) exchangeDeadline->ExpiresNever();
  }
  bool ExchangeTimedOut() const { return exchangeDeadline && exchangeDeadline->Expired(); }
  // Whether a kept connection can take a request: the server has neither closed it nor
  // sent anything unasked (a TLS alert, an early error answer, bytes beyond its last
  // answer, which the next request would read as its own answer). A peek that does not
  // wait shows it: one system call per reused connection.
  bool StillOpen() {
    if (buffer.size() > 0) return false;
    if (secure && SSL_pending(secure->native_handle()) > 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(Lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  std::weak_ptr<BeastTransport> owner;
  std::string key;
  std::shared_ptr<asio::ssl::context> tlsContext;  // outlives the stream that uses it
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;  // reserved up front: an empty one is read into 512 bytes at a time
  std::optional<SocketDeadline> exchangeDeadline;  // after the streams: goes first
  // Set by TakeIdle. Only a reused connection may fail in a way that SendOnce answers with another
  // try.
  bool reused = false;
  bool cancelled = false;  // its transfer was cancelled: never reused
};

// What one exchange on one connection gave.
struct Exchanged {
  boost::system::error_code error;
  bool wroteNothing = false;  // the request failed before any of its bytes left
  // Once true, the server has begun to answer and the request is not sent again.
  bool gotAnswerBytes = false;
  bool keepAlive = false;
  Response response;
};

class BeastTransport final : public Transport, public std::enable_shared_from_this<BeastTransport> {
 public:
  // A loop run by one thread already runs its handlers one after another, so it serves as serial_
  // directly; any other loop gets a strand.
  BeastTransport(asio::io_context& io, bool runBySingleThread, TransportLimits limits)
      : serial_(runBySingleThread ? asio::any_io_executor(io.get_executor()) : asio::any_io_executor(asio::make_strand(io))),
        inlineCapable_(runBySingleThread),
        limits_(limits) {}

  ~BeastTransport() override = default;

  std::uint64_t Start(Request request, TransferOptions options, Completion done) override {
    const std::uint64_t id = nextId_.fetch_add(1);
    // Counted before the dispatch, so Active includes transfers that are still queued for serial_.
    active_++;
    asio::dispatch(serial_, [self = shared_from_this(), id, request = std::move(request),
                             options = std::move(options), done = std::move(done)]() mutable {
      // Shared by the map, where Cancel finds it, and by the completion handler, whose
      // cancellation slot belongs to this signal and must not outlive it.
      auto signal = std::make_shared<asio::cancellation_signal>();
      self->signals_[id] = signal;
      asio::co_spawn(self->serial_, self->Exchange(id, std::move(request), std::move(options)),
                     asio::bind_cancellation_slot(signal->slot(), [self, id, signal, done = std::move(done)](
                                                                      std::exception_ptr error, Response response) mutable {
                       // The bookkeeping is undone before `done` runs, so from inside `done` this
                       // transfer is no longer counted and cancelling its id does nothing.
                       self->active_--;
                       self->signals_.erase(id);
                       ReleaseLater(self->serial_, std::move(signal));
                       done(error, std::move(response));
                     }));
    });
    return id;
  }

  // An id that is unknown or already finished is ignored. The signal reaches a transfer that waits
  // for a free connection and has none to abort; Abort reaches one that is connecting or
  // exchanging.
  void Cancel(std::uint64_t id) override {
    asio::dispatch(serial_, [self = shared_from_this(), id] {
      if (auto it = self->signals_.find(id); it != self->signals_.end()) it->second->emit(asio::cancellation_type::terminal);
      // Stream operations of this kind do not all follow cancellation: end them directly.
      if (auto it = self->busy_.find(id); it != self->busy_.end()) it->second->Abort();
    });
  }

  std::size_t Active() const override { return active_.load(); }

  // Offers the direct path only when the caller is on the same single-threaded loop: its coroutine
  // then already runs in turn with the transport's handlers. Otherwise returns nullptr.
  Transport* InlineEngine(const TransferOptions&, const asio::any_io_executor& caller) override {
    return inlineCapable_ && &caller.context() == &serial_.context() ? this : nullptr;
  }

  // Not a coroutine: the transfer is the exchange itself, counted as running for as long
  // as its frame lasts.
  asio::awaitable<Response> RunInline(Request request, TransferOptions options) override {
    const std::uint64_t id = nextId_.fetch_add(1);
    // The count rises with this call, before the returned awaitable first runs, and falls when the
    // frame is destroyed, even if it was never awaited.
    return Exchange(id, std::move(request), std::move(options), Running(active_));
  }

  // A connection went away.
  void Closed(const std::string& key) {
    // The slot is freed before the wakeup, so the woken transfer finds room when Acquire checks
    // the count again.
    if (auto it = open_.find(key); it != open_.end() && it->second > 0) it->second--;
    WakeOne(key);
  }

 private:
  // A transfer counted as running for as long as this lasts (moved along with it).
  class Running {
   public:
    explicit Running(std::atomic<std::size_t>& active) : active_(&active) { active_->fetch_add(1); }
    // The source gives up its pointer, so however often the object is moved, the count falls once.
    Running(Running&& other) noexcept : active_(std::exchange(other.active_, nullptr)) {}
    ~Running() {
      if (active_ != nullptr) active_->fetch_sub(1);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Running& operator=(Running&&) = delete;

   private:
    std::atomic<std::size_t>* active_;
  };

  // `running`, when given, counts the transfer for as long as the exchange lasts.
  asio::awaitable<Response> Exchange(std::uint64_t id, Request request, TransferOptions options,
                                     [[maybe_unused]] std::optional<Running> running = std::nullopt) {
    const Clock::time_point deadline =
        limits_.requestTimeout.count() > 0 ? Clock::now() + limits_.requestTimeout : Clock::time_point::max();
    // The transfer's first method and URL name it in a failure; copied only when a
    // redirect is about to change them.
    std::optional<std::pair<std::string, std::string>> first;
    std::string failure;
    try {
      for (int redirects = 0;; ++redirects) {
        const Destination destination = ParseDestination(request.url);
        Response response = co_await SendOnce(id, request, destination, options, deadline);
        auto location = HeaderOf(response.headers, "Location");
        if (IsRedirect(response.status) && location) {
          if (redirects == kMaxRedirects) throw TransportError(std::string(kTooManyRedirects));
          if (!first) first.emplace(request.method, request.url);
          FollowRedirect(request, response.status, *location, first->second);
          continue;
        }
        response.body = DecodeContent(HeaderOf(response.headers, "Content-Encoding").value_or(""),
                                      std::move(response.body), limits_.maxDecodedAnswerBytes);
        co_return response;
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const std::string& method = first ? first->first : request.method;
    const std::string& url = first ? first->second : request.url;
    throw TransportError(method + " " + RedactedUrl(url) + ": " + failure);
  }

  asio::awaitable<Response> SendOnce(std::uint64_t id, const Request& request, const Destination& destination,
                                     const TransferOptions& options, Clock::time_point deadline) {
    const RequestHead requestHead = BuildRequestHead(request, destination);
    const std::string_view body = requestHead.sendsBody ? std::string_view(request.body) : std::string_view();
    const std::string key = PoolKey(destination, options);
    // A request that may have reached the server is sent again only when doing so twice
    // is harmless, as for HTTP clients in general: a server that read a POST and then
    // dropped the connection may have acted on it. Every request first passes over kept
    // connections the server has closed or sent bytes on meanwhile.
    const bool replayable = IsReplayable(request);
    for (int attempt = 0;; ++attempt) {
      // A kept connection needs no coroutine of Acquire's to be handed over.
      std::unique_ptr<Connection> connection = TakeIdle(key);
      while (connection && !connection->StillOpen()) connection = TakeIdle(key);
      if (!connection) connection = co_await Acquire(id, key, destination, options, deadline);
      Exchanged result;
      {
        BusyMark mark(*this, id, *connection);
        result = co_await ExchangeOn(*connection, requestHead.bytes, body, request.method == "HEAD", deadline);
      }
      if (connection->cancelled) throw TransportError("request cancelled");
      if (!result.error) {
        // Bytes past the answer are no answer to anything: such a connection is closed.
        if (result.keepAlive && connection->buffer.size() == 0) Release(std::move(connection));
        co_return std::move(result.response);
      }
      const bool stale = connection->reused && !result.gotAnswerBytes && (replayable || result.wroteNothing) &&
                         result.error != beast::error::timeout && result.error != asio::error::operation_aborted;
      if (!stale || attempt >= kStaleRetries) throw TransportError(Describe(result.error));
    }
  }

  static std::string PoolKey(const Destination& destination, const TransferOptions& options) {
    const std::string_view scheme = destination.tls ? "https://" : "http://";
    std::string key;
    key.reserve(scheme.size() + destination.host.size() + 1 + destination.port.size());
    key += scheme;
    key += destination.host;
    key += ':';
    key += destination.port;
    if (destination.tls) {
      key += "|" + std::to_string(reinterpret_cast<std::uintptr_t>(options.tls.get()));
      key += options.skipVerify ? "|skip" : "|verify";
    }
    return key;
  }

  asio::awaitable<Exchanged> ExchangeOn(Connection& connection, std::string_view requestHead, std::string_view body,
                                        bool head, Clock::time_point deadline) {
    Exchanged result;
    connection.ExchangeUntil(deadline, limits_.requestTimeout);
    boost::system::error_code writeError;
    std::size_t written = 0;
    if (connection.secure) {
      std::tie(writeError, written) = co_await http1::WriteHeadAndBody(*connection.secure, requestHead, body);
    } else {
      std::tie(writeError, written) = co_await http1::WriteHeadAndBody(*connection.plain, requestHead, body);
    }
    if (writeError) {
      result.error = connection.ExchangeTimedOut() ? beast::error::timeout : writeError;
      result.wroteNothing = written == 0;
      co_return result;
    }
    std::optional<ResponseReader> reader;
    for (;;) {
      reader.emplace(result.response);
      reader->body_limit(boost::none);
      reader->header_limit(kHeaderLimit);
      if (head) reader->skip(true);
      boost::system::error_code readError;
      if (connection.secure) {
        std::tie(readError, std::ignore) = co_await http::async_read(*connection.secure, connection.buffer, *reader, kNoThrow);
      } else {
        std::tie(readError, std::ignore) = co_await http::async_read(*connection.plain, connection.buffer, *reader, kNoThrow);
      }
      result.gotAnswerBytes = result.gotAnswerBytes || reader->got_some();
      if (readError) {
        result.error = connection.ExchangeTimedOut() ? beast::error::timeout : readError;
        co_return result;
      }
      const int status = result.response.status;
      if (status < 100 || status >= 200 || status == 101) break;  // an interim answer: the final one follows
    }
    // A 204 that announces a body breaks the protocol, and its server may still send that
    // body after the head; on a kept connection it would become the next request's answer.
    result.keepAlive = reader->keep_alive() && !(result.response.status == 204 && AnnouncesABody(result.response));
    co_return result;
  }

  // A kept connection to `key`, or nullptr when none is idle.
  std::unique_ptr<Connection> TakeIdle(const std::string& key) {
    auto it = idle_.find(key);
    if (it == idle_.end() || it->second.empty()) return nullptr;
    // The one used last goes first, being the least likely to have been closed by the server.
    // open_ stays as it is, for idle connections hold their slot too.
    std::unique_ptr<Connection> connection = std::move(it->second.back());
    it->second.pop_back();
    idleCount_--;
    connection->reused = true;
    return connection;
  }

  // Returns an idle connection, opens one while the host has a free slot, or else waits and starts
  // over. A wakeup is only a hint, since another transfer may take the connection or slot first.
  asio::awaitable<std::unique_ptr<Connection>> Acquire(std::uint64_t id, const std::string& key,
                                                       const Destination& destination,
                                                       const TransferOptions& options, Clock::time_point deadline) {
    for (;;) {
      if (std::unique_ptr<Connection> connection = TakeIdle(key)) co_return connection;
      if (open_[key] < limits_.maxConnectionsPerHost) {
        // Taken before Connect suspends; otherwise transfers starting meanwhile would see the old
        // count and exceed the limit.
        open_[key]++;
        // From here the connection's destructor gives the slot back, whatever happens.
        auto connection = std::make_unique<Connection>(weak_from_this(), key);
        // Kept until the mark is gone, so that a cancellation can take precedence over the error
        // it caused.
        std::exception_ptr failure;
        {
          BusyMark mark(*this, id, *connection);
          try {
            co_await Connect(*connection, destination, options, deadline);
          } catch (...) {
            failure = std::current_exception();
          }
        }
        // Connect returns without an error when it is cancelled while resolving, so the flag has
        // to be checked even without a failure.
        if (connection->cancelled) throw TransportError("request cancelled");
        if (failure) std::rethrow_exception(failure);
        co_return connection;
      }
      co_await WaitForConnection(key, deadline);
    }
  }

  // The timer stands in for a condition variable. Expiry means the deadline passed; a wait ended
  // early by WakeOne returns normally and Acquire looks again.
  asio::awaitable<void> WaitForConnection(const std::string& key, Clock::time_point deadline) {
    asio::steady_timer wakeup(serial_, deadline);
    // Declared after the timer, so its pointer leaves the queue before the timer is destroyed.
    Waiting waiting(*this, key, wakeup);
    auto [ec] = co_await wakeup.async_wait(kNoThrow);
    // Cancelling the transfer ends the wait with the same error as WakeOne does, so only the
    // cancellation state tells the two apart.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw TransportError("request cancelled");
    }
    if (!ec) throw TransportError("Operation timed out waiting for a free connection");
  }

  void WakeOne(const std::string& key) {
    auto it = waiters_.find(key);
    if (it == waiters_.end() || it->second.empty()) return;
    asio::steady_timer* waiter = it->second.front();
    // Removed before the coroutine resumes, so a second wakeup in the meantime reaches the next in
    // line. Waiters are served in order of arrival.
    it->second.pop_front();
    waiter->cancel();
  }

  void Release(std::unique_ptr<Connection> connection) {
    if (idleCount_ >= limits_.maxIdleConnections) return;  // closed; the count follows in Closed
    connection->ExchangeDone();
    // Copied because the connection, which holds the key, is moved away before the last use.
    const std::string key = connection->key;
    idle_[key].push_back(std::move(connection));
    idleCount_++;
    WakeOne(key);
  }

  // Leaves exactly one stream in place on success, plain or secure. Failures are thrown with the
  // step that failed in their text.
  asio::awaitable<void> Connect(Connection& connection, const Destination& destination, const TransferOptions& options,
                                Clock::time_point deadline) {
    tcp::resolver resolver(serial_);
    auto [resolveError, endpoints] = co_await resolver.async_resolve(destination.host, destination.port, kNoThrow);
    if (resolveError) throw TransportError("Could not resolve host: " + destination.host + ": " + Describe(resolveError));
    // While resolving there is no stream for Abort to cancel; the flag is the only trace of it.
    if (connection.cancelled) co_return;
    connection.buffer.reserve(kReadBufferSize);
    connection.plain.emplace(serial_);
    connection.ExpireAt(deadline);
    auto [connectError, endpoint] = co_await connection.plain->async_connect(endpoints, kNoThrow);
    if (connectError) {
      throw TransportError("Failed to connect to " + destination.host + " port " + destination.port + ": " +
                           Describe(connectError));
    }
    // Disabling Nagle's algorithm only saves delay on small writes, so a failure here need not end
    // the connection.
    boost::system::error_code ignored;
    connection.plain->socket().set_option(tcp::no_delay(true), ignored);
    if (!destination.tls) co_return;
    connection.tlsContext = ContextFor(options);
    // The TCP stream moves into the TLS stream and the empty shell is dropped, leaving `secure` as
    // the stream that Lowest finds.
    connection.secure.emplace(std::move(*connection.plain), *connection.tlsContext);
    connection.plain.reset();
    auto& tls = *connection.secure;
    PrepareClientHandshake(tls, destination.host, !options.tls || !options.skipVerify);
    auto [handshakeError] = co_await tls.async_handshake(asio::ssl::stream_base::client, kNoThrow);
    if (handshakeError) throw TransportError("TLS handshake with " + destination.host + ": " + Describe(handshakeError));
  }

  // TLS settings per material: only the configured authorities with a client certificate
  // (mutual TLS), or the platform's trust store.
  std::shared_ptr<asio::ssl::context> ContextFor(const TransferOptions& options) {
    const bool skip = options.tls && options.skipVerify;
    for (auto it = contexts_.begin(); it != contexts_.end();) {
      // Material replaced since (renewed files): its context is no longer needed.
      it = it->second.material && it->second.material.use_count() == 1 ? contexts_.erase(it) : std::next(it);
    }
    auto& entry = contexts_[{options.tls.get(), skip}];
    if (entry.context) return entry.context;
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_default_passwd_cb(context->native_handle(), NoPassphrase);
    try {
      if (!options.tls) {
        context->set_default_verify_paths();
      } else {
        boost::system::error_code noAuthority;  // no usable authority: verification fails, as configured
        context->add_certificate_authority(asio::buffer(options.tls->caPem), noAuthority);
        context->use_certificate_chain(asio::buffer(options.tls->certPem));
        context->use_private_key(asio::buffer(options.tls->keyPem), asio::ssl::context::pem);
      }
    } catch (const boost::system::system_error& e) {
      contexts_.erase({options.tls.get(), skip});
      throw TransportError(std::string("client certificate: ") + e.what());
    }
    context->set_verify_mode(skip ? asio::ssl::verify_none : asio::ssl::verify_peer);
    entry.material = options.tls;
    entry.context = context;
    return context;
  }

  // The registrations of a transfer in progress, undone however its scope ends (a frame
  // destroyed at shutdown included): what a transfer works on, for Cancel, and its place
  // among the transfers waiting for a connection.
  class BusyMark {
   public:
    BusyMark(BeastTransport& transport, std::uint64_t id, Connection& connection) : transport_(transport), id_(id) {
      // A bare pointer, so the mark must end before the connection does. Acquire's mark is gone
      // before SendOnce sets its own under the same id.
      transport_.busy_[id_] = &connection;
    }
    ~BusyMark() { transport_.busy_.erase(id_); }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

   private:
    BeastTransport& transport_;
    std::uint64_t id_;
  };

  class Waiting {
   public:
    Waiting(BeastTransport& transport, std::string key, asio::steady_timer& wakeup)
        : transport_(transport), key_(std::move(key)), wakeup_(wakeup) {
      transport_.waiters_[key_].push_back(&wakeup_);
    }
    // Finds nothing when WakeOne has already taken the timer out; after a timeout or cancellation
    // this is what removes it.
    ~Waiting() { std::erase(transport_.waiters_[key_], &wakeup_); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    BeastTransport& transport_;
    std::string key_;
    asio::steady_timer& wakeup_;
  };

  // Holding the material keeps its address from being reused while the address serves as key in
  // contexts_. A use count of one then means that no request refers to it any more. The material
  // is null for the platform's trust store.
  struct TlsEntry {
    std::shared_ptr<const TlsMaterial> material;
    std::shared_ptr<asio::ssl::context> context;
  };

  asio::any_io_executor serial_;  // runs one handler at a time: the transport's state needs no lock
  bool inlineCapable_;            // serial_ is a loop run by a single thread
  TransportLimits limits_;
  std::unordered_map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> signals_;
  std::unordered_map<std::uint64_t, Connection*> busy_;  // the connection each transfer works on
  std::unordered_map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;
  // Across all hosts, as is the limit Release compares it with.
  std::size_t idleCount_ = 0;
  // Connections per pool key, whether connecting, busy or idle.
  std::unordered_map<std::string, std::size_t> open_;
  // The timers live in the frames of the waiting coroutines; Waiting adds and removes them.
  std::unordered_map<std::string, std::deque<asio::steady_timer*>> waiters_;
  std::map<std::pair<const TlsMaterial*, bool>, TlsEntry> contexts_;
  std::atomic<std::uint64_t> nextId_{1};
  // Atomic because Active and Start touch it outside serial_.
  std::atomic<std::size_t> active_{0};
};

Connection::~Connection() {
  // When the transport itself is being destroyed, lock() gives nothing, so the connections of its
  // idle pool do not call back into half-destroyed maps.
  if (auto transport = owner.lock()) transport->Closed(key);
}

}  // namespace

// `runBySingleThread` must be true only if one thread runs `io`: it leaves out the strand, and
// with several threads the maps would be changed concurrently.
std::shared_ptr<Transport> NewDirectTransport(asio::io_context& io, bool runBySingleThread, TransportLimits limits) {
  return std::make_shared<BeastTransport>(io, runBySingleThread, limits);
}

}  // namespace veil::httpclient
