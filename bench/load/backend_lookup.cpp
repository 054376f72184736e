/*
 * Answers two unary gRPC methods over TLS and HTTP/2 by driving an nghttp2 server session from
 * coroutines. An accept loop gives each socket its own connection object, whose read loop feeds
 * the decrypted bytes to the session. The session's callbacks gather a path and body per stream,
 * and the frame that ends a request triggers the answer. Answers are only queued in the session; a
 * flush after each read turns them into bytes and writes them. All connections share one set of
 * handlers, and a connection's state is touched only on its strand.
 */
#include "backend_lookup.h"

#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nghttp2/nghttp2.h>

#include "backend/grpc_wire.h"
#include "common/error.h"
#include "common/nghttp2_support.h"
#include "http/tls.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::bench {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Completions yield the error code as the first tuple element instead of throwing, so a dropped
// peer ends a loop by an ordinary check.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Requests are a token or nothing; anything larger is refused.
constexpr std::size_t kMaxRequestBytes = 64 << 10;

struct Handlers {
  const LookupSettings& settings;
  const Payloads& payloads;
  BackendStats& stats;
  // Serialized once, so a fetch costs a string copy. It must stay declared after `payloads`,
  // because members are initialized in declaration order.
  std::string instructions = payloads.instructions.SerializeAsString();

  // The answer message, or a failed status.
  grpc::Status Answer(std::string_view path, std::string_view request, std::string& answer) const {
    if (path == "/api_video.Api/GetUserIDByToken") {
      api_video::GetUserIDByTokenRequest lookup;
      // The narrowing to int holds because OnDataChunk caps the body this message is taken from.
      if (!lookup.ParseFromArray(request.data(), static_cast<int>(request.size()))) {
        return {grpc::StatusCode::INTERNAL, "cannot parse the request"};
      }
      if (lookup.token() != settings.token) {
        // Relaxed order is enough: the counter is a tally, and no other data is published through
        // it.
        stats.tokenRejected.fetch_add(1, std::memory_order_relaxed);
        return {grpc::StatusCode::UNAUTHENTICATED, "token not found"};
      }
      stats.tokenAccepted.fetch_add(1, std::memory_order_relaxed);
      api_video::GetUserIDByTokenResponse response;
      response.set_user_id(settings.userID);
      answer = response.SerializeAsString();
      return grpc::Status::OK;
    }
    if (path == "/api_video.Api/GetInstructionsForGateway") {
      stats.instructionFetches.fetch_add(1, std::memory_order_relaxed);
      answer = instructions;
      return grpc::Status::OK;
    }
    return {grpc::StatusCode::UNIMPLEMENTED, "method not served here"};
  }
};

// One client connection. The running coroutine and a pending write each hold a shared_ptr to it,
// so it is destroyed only after both have let go.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Stream = asio::ssl::stream<tcp::socket>;

  Connection(tcp::socket socket, asio::ssl::context& tls, const Handlers& handlers)
      : stream_(std::move(socket), tls), handlers_(handlers) {}
  ~Connection() {
    // The session is still null when the handshake failed or the client did not negotiate h2.
    if (session_) nghttp2_session_del(session_);
  }

  asio::awaitable<void> Run() {
    auto self = shared_from_this();
    auto [handshakeError] = co_await stream_.async_handshake(asio::ssl::stream_base::server, kNoThrow);
    if (handshakeError || http::NegotiatedProtocol(stream_.native_handle()) != "h2") co_return;
    StartSession();
    std::vector<std::uint8_t> buffer(16384);
    for (;;) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buffer), kNoThrow);
      if (ec || nghttp2_session_mem_recv(session_, buffer.data(), n) < 0) break;
      // Callbacks that ran inside mem_recv have only queued frames; without this call no answer
      // would leave.
      Flush();
      // The session wants neither direction once it is finished, for example after a GOAWAY with
      // no streams left.
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
    }
    // Stops the completion handler of a write still pending from starting another one.
    closed_ = true;
    boost::system::error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

 private:
  // One request and its answer. It sits behind a unique_ptr and is erased at stream close, so the
  // address given to nghttp2 as data source stays valid while the answer is sent.
  struct Call {
    std::string path;
    std::string body;
    std::string framed;  // the answer being sent
    std::size_t sent = 0;
    std::string status;  // the trailer's grpc-status
  };

  static Connection& Self(void* user) { return *static_cast<Connection*>(user); }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // Only the header block that opens a request creates a call; trailing headers must not replace
    // one whose body is already gathered.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      Self(user).calls_[frame->hd.stream_id] = std::make_unique<Call>();
    }
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                      const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* user) {
    auto& calls = Self(user).calls_;
    auto it = calls.find(frame->hd.stream_id);
    if (it == calls.end()) return 0;
    if (std::string_view(reinterpret_cast<const char*>(name), nameLength) == ":path") {
      it->second->path.assign(reinterpret_cast<const char*>(value), valueLength);
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* bytes,
                         std::size_t length, void* user) {
    auto& calls = Self(user).calls_;
    auto it = calls.find(id);
    if (it == calls.end()) return 0;
    // The cap covers the whole framed body, and exactly 65536 bytes still pass: after 60000 bytes,
    // a chunk of 5536 is accepted and one of 5537 refused.
    if (it->second->body.size() + length > kMaxRequestBytes) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
      // No answer refers to this call yet, since Respond waits for the end of the request. Later
      // chunks of the stream find no entry and are dropped.
      calls.erase(it);
      return 0;
    }
    it->second->body.append(reinterpret_cast<const char*>(bytes), length);
    return 0;
  }

  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    const bool ended = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    // The type check matters because the same flag bit means ACK on SETTINGS and PING frames.
    if (ended && (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)) {
      Self(user).Respond(frame->hd.stream_id);
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    Self(user).calls_.erase(id);
    return 0;
  }

  // Sends the framed answer, then the trailers with the status.
  static ssize_t ReadAnswer(nghttp2_session* session, std::int32_t id, std::uint8_t* buffer, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* call = static_cast<Call*>(source->ptr);
    // With a `length` of 16384, an answer of 20000 bytes takes two calls: 16384 bytes, then 3616
    // together with the end of the data.
    const std::size_t n = std::min(length, call->framed.size() - call->sent);
    std::memcpy(buffer, call->framed.data() + call->sent, n);
    call->sent += n;
    if (call->sent == call->framed.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
      static const std::string kStatus = "grpc-status";
      const nghttp2_nv trailer[] = {HeaderField(kStatus, call->status)};
      if (nghttp2_submit_trailer(session, id, trailer, 1) != 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return static_cast<ssize_t>(n);
  }

  void StartSession() {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &OnDataChunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &OnFrameReceived);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &OnStreamClose);
    // `this` becomes the `user` pointer that Self casts back in every callback.
    nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000}};
    // Only queued here; the settings leave with the first Flush, after the client's first bytes.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  }

  void Respond(std::int32_t id) {
    auto it = calls_.find(id);
    // A call dropped for its size has no entry and gets no answer.
    if (it == calls_.end()) return;
    Call& call = *it->second;
    std::string request, answer;
    // The gateway sends its requests uncompressed.
    grpc::Status status = backend::wire::Unframe(call.body, "", request);
    // A body that cannot be unframed skips the handlers, so no counter moves.
    if (status.ok()) status = handlers_.Answer(call.path, request, answer);

    static const std::string kStatusName = ":status", kOk = "200", kContentType = "content-type",
                             kGrpc = "application/grpc", kGrpcStatus = "grpc-status", kGrpcMessage = "grpc-message";
    if (status.ok()) {
      // Frame and status are kept in the call, not in locals, because ReadAnswer runs later, when
      // Flush drains the session.
      call.framed = backend::wire::Frame(answer);
      call.status = "0";
      const nghttp2_nv headers[] = {HeaderField(kStatusName, kOk), HeaderField(kContentType, kGrpc)};
      nghttp2_data_provider provider{};
      provider.source.ptr = &call;
      provider.read_callback = &ReadAnswer;
      nghttp2_submit_response(session_, id, headers, std::size(headers), &provider);
      return;
    }
    // A failure is answered by one header block (gRPC's "trailers only" form).
    const std::string code = std::to_string(static_cast<int>(status.error_code()));
    const nghttp2_nv headers[] = {HeaderField(kStatusName, kOk), HeaderField(kContentType, kGrpc),
                                  HeaderField(kGrpcStatus, code), HeaderField(kGrpcMessage, status.error_message())};
    // Without a data provider the header block itself ends the stream. The HTTP status stays 200,
    // as gRPC reports failures in grpc-status.
    nghttp2_submit_response(session_, id, headers, std::size(headers), nullptr);
  }

  void Flush() {
    // One write at a time: `out_` must not change while async_write reads it. Frames queued
    // meanwhile are picked up when the handler calls Flush again.
    if (writing_ || closed_) return;
    out_.clear();
    veil::AppendSessionOutput(session_, out_);
    if (out_.empty()) return;
    writing_ = true;
    asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) {
        boost::system::error_code ignored;
        self->stream_.lowest_layer().close(ignored);
        return;
      }
      self->Flush();
    });
  }

  Stream stream_;
  const Handlers& handlers_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<Call>> calls_;
  std::string out_;
  bool writing_ = false;
  bool closed_ = false;
};

// Owned by the accept coroutine through a shared_ptr; connections refer to its `tls` and
// `handlers`.
struct Server {
  tcp::acceptor acceptor;
  asio::ssl::context tls;
  Handlers handlers;

  asio::awaitable<void> Accept() {
    for (;;) {
      // Each connection on a strand of its own: the backend's loop has several threads.
      auto strand = asio::make_strand(acceptor.get_executor());
      // The accepted socket takes the strand as its executor, so its reads and write handlers run
      // there too.
      auto [ec, socket] = co_await acceptor.async_accept(strand, kNoThrow);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // Small answers go out at once instead of waiting for earlier segments to be acknowledged.
      socket.set_option(tcp::no_delay(true), ec);
      auto connection = std::make_shared<Connection>(std::move(socket), tls, handlers);
      asio::co_spawn(strand, [connection] { return connection->Run(); }, asio::detached);
    }
  }
};

}  // namespace

void StartLookupServer(asio::io_context& io, const LookupSettings& settings, const Payloads& payloads,
                       BackendStats& stats) {
  // The host must be a literal IP address; a name such as "localhost" throws here.
  const tcp::endpoint endpoint(asio::ip::make_address(settings.host), settings.port);
  // Binding and loading the certificate happen before the coroutine is spawned, so their failures
  // reach the caller.
  auto server = std::make_shared<Server>(Server{tcp::acceptor(io, endpoint),
                                                http::MakeServerTlsContext(settings.certPem, settings.keyPem),
                                                Handlers{settings, payloads, stats}});
  asio::co_spawn(io, [server] { return server->Accept(); }, asio::detached);
}

}  // namespace veil::bench
