#pragma once
// One HTTP/2 connection (TLS or plain) to one gRPC server, for unary calls, driven by an
// nghttp2 client session on one event loop. Every member is used on that loop's thread
// only: a call is framed, sent, answered and completed there without a lock or a hop to
// another thread, and many calls share the connection as concurrent streams.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <grpcpp/support/status.h>

struct nghttp2_session;

namespace veil::backend {

// Where a connection dials, and how it secures itself.
struct UnaryTarget {
  std::string host;       // name or address (no brackets)
  std::string port;
  std::string authority;  // host:port as configured, sent as ":authority"
  // Null for plain HTTP/2 (prior knowledge); otherwise a client context offering "h2".
  std::shared_ptr<boost::asio::ssl::context> tls;
  bool verifyName = true;  // check the server certificate against `host`
  std::chrono::nanoseconds connectTimeout{std::chrono::seconds(20)};
};

// Metadata entries with lower-case keys; the value of a "-bin" key is the bytes themselves
// (base64 only on the wire).
using Metadata = std::vector<std::pair<std::string, std::string>>;

struct UnaryRequest {
  std::string path;     // "/package.Service/Method"
  std::string message;  // the request message's bytes
  Metadata metadata;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct UnaryReply {
  grpc::Status status;          // with the server's error details, if it sent any
  std::string message;          // the response message's bytes when the status is OK
  // The answer's metadata, less the fields of the transport and the status: the header
  // (none for an answer of trailers only) and the trailer.
  Metadata header;
  Metadata trailer;
  bool neverProcessed = false;  // the server refused the stream: sending again is safe
  // With neverProcessed, the request given back to be sent again (empty otherwise, so that
  // the reply stays cheap to move on its way to the caller).
  std::optional<UnaryRequest> unsent;
};

// A move-only handler of one reply (the awaiting coroutine's completion handler).
class ReplyHandler {
 public:
  ReplyHandler() = default;
  template <typename Handler>
    requires(!std::is_same_v<std::decay_t<Handler>, ReplyHandler>)
  explicit ReplyHandler(Handler handler) : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

  void operator()(UnaryReply&& reply) && { std::move(*impl_).Invoke(std::move(reply)); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void Invoke(UnaryReply&& reply) && = 0;
  };
  template <typename Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : handler(std::move(h)) {}
    void Invoke(UnaryReply&& reply) && override { std::move(handler)(std::move(reply)); }
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

class UnaryH2Connection : public std::enable_shared_from_this<UnaryH2Connection> {
 public:
  using Completion = ReplyHandler;

  UnaryH2Connection(boost::asio::io_context::executor_type loop, std::shared_ptr<const UnaryTarget> target);
  ~UnaryH2Connection();
  UnaryH2Connection(const UnaryH2Connection&) = delete;
  UnaryH2Connection& operator=(const UnaryH2Connection&) = delete;

  // Starts dialling. Calls started before the connection is up wait for it; when dialling
  // fails they fail with code Unavailable.
  void Open();
  // Starts a call; `done` receives the reply once, posted to `executor`. A cancellation
  // emitted on `cancel` (on this loop's thread) ends the call with code Cancelled and
  // resets its stream.
  void Start(UnaryRequest request, boost::asio::any_io_executor executor, Completion done,
             boost::asio::cancellation_slot cancel = {});
  // False once the connection failed or closed, or the server asked for no new streams.
  bool Accepting() const { return !closed_ && !goingAway_; }
  // True while a failed set-up is recent (`pause` ago or less): calls then fail at once
  // with its text instead of dialling again for each of them. A connection fails its
  // set-up when the dial fails, or when it ends before the server's HTTP/2 settings
  // arrive, as a peer that accepts and then drops every connection does.
  bool SetupFailedWithin(std::chrono::steady_clock::duration pause) const {
    return setupFailed_ && std::chrono::steady_clock::now() - endedAt_ < pause;
  }

 private:
  struct Call;
  struct Callbacks;
  using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  boost::asio::awaitable<void> Run();
  boost::asio::awaitable<std::string> Dial();  // the failure's text, empty on success
  boost::asio::awaitable<std::string> ReadLoop();  // why the connection ended
  void Flush();  // sends what the session has to send, unless a write is under way
  void StartSession();
  void AwaitSettings();  // ends the connection if the server's settings do not come in time
  void Submit(const std::shared_ptr<Call>& call);
  void Finish(Call& call, UnaryReply reply);
  void FailAll(const std::string& why);
  void ArmDeadline(const std::shared_ptr<Call>& call);
  void ListenForCancellation(const std::shared_ptr<Call>& call, boost::asio::cancellation_slot cancel);
  // Ends a call the caller no longer waits for: its stream, if it has one, is reset.
  void Abandon(Call& call, grpc::Status status);
  void Wake();  // something is ready to send
  boost::beast::tcp_stream& Tcp();

  boost::asio::io_context::executor_type loop_;
  std::shared_ptr<const UnaryTarget> target_;
  std::unique_ptr<boost::beast::tcp_stream> plain_;
  std::unique_ptr<TlsStream> tls_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Call>> open_;  // by stream id
  std::vector<std::shared_ptr<Call>> waiting_;                     // started while dialling
  std::string out_;  // the bytes of the write under way
  bool writing_ = false;
  bool flushQueued_ = false;
  bool ready_ = false;
  bool closed_ = false;
  bool goingAway_ = false;
  bool peerSettingsReceived_ = false;
  bool setupFailed_ = false;
  bool settingsTimedOut_ = false;
  std::unique_ptr<boost::asio::steady_timer> settingsWait_;
  std::string failure_;  // why the connection ended
  std::chrono::steady_clock::time_point endedAt_{};
};

}  // namespace veil::backend
