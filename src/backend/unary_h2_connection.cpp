#include "backend/unary_h2_connection.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/container/small_vector.hpp>
#include <fmt/format.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include "backend/grpc_wire.h"
#include "encryption/base64.h"
#include "common/grpc_limits.h"
#include "common/nghttp2_support.h"
#include "common/tls_client.h"

namespace veil::backend {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace {

// Errors arrive as the first tuple element instead of an exception. Run is spawned detached, so an
// exception would end it unnoticed, before FailAll could answer the calls.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Answers are small; a wide window keeps larger ones from waiting on window updates.
constexpr std::int32_t kStreamWindow = 1 << 20;
// Shared by all streams of the connection: 16 MiB, room for sixteen full stream windows of 1 MiB.
constexpr std::int32_t kConnectionWindow = 16 << 20;
// Beyond the largest message a call may receive (see kMaxGrpcMessageSize) plus its prefix.
constexpr std::size_t kMaxAnswerBytes = (std::size_t{1} << 31) + 4;

// The reply of a call that ended without an answer.
UnaryReply Failed(grpc::Status status, bool neverProcessed) {
  UnaryReply reply;
  reply.status = std::move(status);
  reply.neverProcessed = neverProcessed;
  return reply;
}

}  // namespace

struct UnaryH2Connection::Call {
  UnaryRequest request;
  std::string body;  // the framed request message
  std::size_t sent = 0;
  asio::any_io_executor executor;
  Completion done;
  std::int32_t streamId = 0;
  int httpStatus = 0;
  std::optional<int> grpcStatus;
  std::string grpcMessage;
  std::string statusDetails;
  std::string encoding;  // of the answer's message
  Metadata header;
  Metadata trailer;
  std::string answer;
  bool answerTooLarge = false;
  // Of the header and the trailer, counted as HTTP/2 counts a header list.
  std::size_t headerBytes = 0;
  std::size_t trailerBytes = 0;
  bool metadataTooLarge = false;
  bool finished = false;
  std::unique_ptr<asio::steady_timer> deadline;
  asio::cancellation_slot cancel;  // the caller's, while the call listens on it

  // The reply of a call that is over; the answer's metadata moves into it.
  UnaryReply TakeReply(std::uint32_t http2ErrorCode) {
    UnaryReply reply;
    reply.header = std::move(header);
    reply.trailer = std::move(trailer);
    if (metadataTooLarge) {
      reply.header.clear();
      reply.trailer.clear();
      reply.status = grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                  fmt::format("answer metadata larger than {} bytes", kGrpcMaxMetadataSize));
    } else if (grpcStatus) {
      // A code beyond the library's names is passed on as it came, as the library's client
      // does; only a negative one, which no server means, reads as Unknown.
      const int code = *grpcStatus >= 0 ? *grpcStatus : static_cast<int>(grpc::StatusCode::UNKNOWN);
      reply.status = grpc::Status(static_cast<grpc::StatusCode>(code), grpcMessage, statusDetails);
      if (reply.status.ok()) {
        reply.status = answerTooLarge ? grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "answer larger than allowed")
                                      : wire::Unframe(answer, encoding, reply.message);
      }
    } else if (httpStatus != 0 && httpStatus != 200) {
      reply.status = grpc::Status(wire::CodeForHttpStatus(httpStatus),
                                  fmt::format("received HTTP status {} instead of a gRPC answer", httpStatus));
    } else if (http2ErrorCode != NGHTTP2_NO_ERROR) {
      reply.status = wire::StatusForReset(http2ErrorCode, reply.neverProcessed);
    } else {
      reply.status = grpc::Status(grpc::StatusCode::INTERNAL, "the server ended the call without a gRPC status");
    }
    return reply;
  }
};

// nghttp2's C callbacks, forwarding to the connection. Once the connection has closed,
// whatever the session still reports is ignored: every call has had its answer.
struct UnaryH2Connection::Callbacks {
  // The user pointer is the `this` that StartSession gave to the session; the destructor deletes
  // the session, so the pointer does not outlive the connection.
  static UnaryH2Connection& Self(void* user) { return *static_cast<UnaryH2Connection*>(user); }

  static Call* Find(UnaryH2Connection& self, std::int32_t id) {
    if (self.closed_) return nullptr;
    auto it = self.open_.find(id);
    return it == self.open_.end() ? nullptr : it->second.get();
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                      const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Call* call = Find(Self(user), frame->hd.stream_id);
    if (!call) return 0;
    const std::string_view n(reinterpret_cast<const char*>(name), nameLength);
    const std::string_view v(reinterpret_cast<const char*>(value), valueLength);
    // A header block that ends the stream is the trailer, also when it is the only one.
    const bool trailer = frame->headers.cat == NGHTTP2_HCAT_HEADERS || (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    std::size_t& blockBytes = trailer ? call->trailerBytes : call->headerBytes;
    blockBytes += nameLength + valueLength + 32;
    if (blockBytes > static_cast<std::size_t>(kGrpcMaxMetadataSize)) call->metadataTooLarge = true;
    if (call->metadataTooLarge) return 0;
    auto number = [&v]() -> std::optional<int> {
      int parsed = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
      if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
      return parsed;
    };
    if (n == ":status") {
      call->httpStatus = number().value_or(0);
    } else if (n == "grpc-status") {
      call->grpcStatus = number().value_or(static_cast<int>(grpc::StatusCode::UNKNOWN));
    } else if (n == "grpc-message") {
      call->grpcMessage = wire::PercentDecode(v);
    } else if (n == "grpc-encoding") {
      call->encoding.assign(v);
    } else if (n == "grpc-status-details-bin") {
      // Details that do not decode are no details.
      if (!wire::DecodeBinaryValue(v, call->statusDetails)) call->statusDetails.clear();
    } else if (!wire::IsTransportField(n)) {
      Metadata& into = trailer ? call->trailer : call->header;
      std::string entry;
      if (!n.ends_with("-bin")) {
        entry.assign(v);
      } else if (!wire::DecodeBinaryValue(v, entry)) {
        return 0;  // not base64: an entry that cannot be read is left out
      }
      into.emplace_back(std::string(n), std::move(entry));
    }
    return 0;
  }

  // A field nghttp2 finds malformed (a control character in a value, say) is left out
  // rather than failing the call: the library's client takes such answers too, and they
  // are not sent on anyway.
  static int OnInvalidHeader(nghttp2_session*, const nghttp2_frame*, const std::uint8_t*, std::size_t,
                             const std::uint8_t*, std::size_t, std::uint8_t, void*) {
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* bytes, std::size_t length,
                         void* user) {
    Call* call = Find(Self(user), id);
    if (!call || call->answerTooLarge) return 0;
    if (call->answer.size() + length > kMaxAnswerBytes) {
      // The stream is left to run to its end and later chunks are dropped, so an error status in
      // the trailers can still take precedence over the size error.
      call->answerTooLarge = true;
      call->answer.clear();
      return 0;
    }
    call->answer.append(reinterpret_cast<const char*>(bytes), length);
    return 0;
  }

  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // The server takes no new streams on this connection; calls go to a new one.
    if (frame->hd.type == NGHTTP2_GOAWAY) Self(user).goingAway_ = true;
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
      Self(user).peerSettingsReceived_ = true;
      if (Self(user).settingsWait_) Self(user).settingsWait_->cancel();
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode, void* user) {
    auto& self = Self(user);
    if (self.closed_) return 0;
    auto it = self.open_.find(id);
    if (it == self.open_.end()) return 0;
    std::shared_ptr<Call> call = std::move(it->second);
    self.open_.erase(it);
    self.Finish(*call, call->TakeReply(errorCode));
    return 0;
  }

  // Copies the next piece of the body each time nghttp2 has room for one. With a body of 20000
  // bytes and room for 16384, the first round copies 16384 and the second the remaining 3616,
  // setting the EOF flag that closes the request side of the stream.
  static ssize_t ReadRequest(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* call = static_cast<Call*>(source->ptr);
    const std::size_t n = std::min(length, call->body.size() - call->sent);
    std::memcpy(buffer, call->body.data() + call->sent, n);
    call->sent += n;
    if (call->sent == call->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

UnaryH2Connection::UnaryH2Connection(asio::io_context::executor_type loop, std::shared_ptr<const UnaryTarget> target)
    : loop_(loop), target_(std::move(target)), plain_(std::make_unique<beast::tcp_stream>(loop)) {}

UnaryH2Connection::~UnaryH2Connection() {
  // The session is null when dialling failed or did not get far enough to start one.
  if (session_) nghttp2_session_del(session_);
}

// Dial resets plain_ after moving the socket into tls_, so code that needs the socket in either
// mode must come through here.
beast::tcp_stream& UnaryH2Connection::Tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }

// The connection must already be owned by a shared_ptr, or shared_from_this throws. Run then keeps
// it alive until it returns.
void UnaryH2Connection::Open() {
  asio::co_spawn(loop_, [self = shared_from_this()] { return self->Run(); }, asio::detached);
}

void UnaryH2Connection::Start(UnaryRequest request, asio::any_io_executor executor, Completion done,
                              asio::cancellation_slot cancel) {
  auto call = std::make_shared<Call>();
  call->executor = std::move(executor);
  call->body = wire::Frame(request.message);
  call->request = std::move(request);
  call->done = std::move(done);
  if (call->request.deadline && *call->request.deadline <= std::chrono::steady_clock::now()) {
    Finish(*call, Failed(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"), true));
    return;
  }
  if (closed_) {
    Finish(*call, Failed(grpc::Status(grpc::StatusCode::UNAVAILABLE, failure_), true));
    return;
  }
  ArmDeadline(call);
  ListenForCancellation(call, cancel);
  if (ready_) {
    Submit(call);
  } else {
    waiting_.push_back(std::move(call));
  }
}

void UnaryH2Connection::ArmDeadline(const std::shared_ptr<Call>& call) {
  if (!call->request.deadline) return;
  call->deadline = std::make_unique<asio::steady_timer>(loop_, *call->request.deadline);
  call->deadline->async_wait([weakSelf = weak_from_this(), weakCall = std::weak_ptr<Call>(call)](
                                 boost::system::error_code ec) {
    auto self = weakSelf.lock();
    auto call = weakCall.lock();
    if (ec || !self || !call) return;
    self->Abandon(*call, grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"));
  });
}

void UnaryH2Connection::ListenForCancellation(const std::shared_ptr<Call>& call, asio::cancellation_slot cancel) {
  if (!cancel.is_connected()) return;
  call->cancel = cancel;
  cancel.assign([weakSelf = weak_from_this(), weakCall = std::weak_ptr<Call>(call)](asio::cancellation_type type) {
    auto self = weakSelf.lock();
    auto call = weakCall.lock();
    if (type == asio::cancellation_type::none || !self || !call) return;
    // Running inside the slot, which must not be cleared from here: it stays assigned until
    // the caller's next operation takes it over.
    call->cancel = {};
    self->Abandon(*call, grpc::Status(grpc::StatusCode::CANCELLED, "context canceled"));
  });
}

void UnaryH2Connection::Abandon(Call& call, grpc::Status status) {
  if (call.finished) return;
  // An unfinished call with a stream id has a live stream (a connection that closes
  // finishes all of its calls), which the server is told to drop. A call still waiting for
  // the dial is skipped once it is finished.
  if (call.streamId > 0) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, call.streamId, NGHTTP2_CANCEL);
    Wake();
  }
  Finish(call, Failed(std::move(status), false));
}

void UnaryH2Connection::Submit(const std::shared_ptr<Call>& call) {
  const std::string scheme = target_->tls ? "https" : "http";
  static const std::string kMethod = ":method", kPost = "POST", kScheme = ":scheme", kPath = ":path",
                           kAuthority = ":authority", kContentType = "content-type", kGrpc = "application/grpc",
                           kTe = "te", kTrailers = "trailers", kTimeout = "grpc-timeout";
  // nghttp2 copies the fields on submission: room on the stack is enough.
  boost::container::small_vector<nghttp2_nv, 16> fields;
  fields.push_back(HeaderField(kMethod, kPost));
  fields.push_back(HeaderField(kScheme, scheme));
  fields.push_back(HeaderField(kPath, call->request.path));
  fields.push_back(HeaderField(kAuthority, target_->authority));
  fields.push_back(HeaderField(kContentType, kGrpc));
  fields.push_back(HeaderField(kTe, kTrailers));
  std::string timeout;
  if (call->request.deadline) {
    timeout = wire::EncodeTimeout(*call->request.deadline - std::chrono::steady_clock::now());
    fields.push_back(HeaderField(kTimeout, timeout));
  }
  // Binary values go as base64; the fields point into these until nghttp2 has copied them.
  const Metadata& metadata = call->request.metadata;
  boost::container::small_vector<std::string, 4> encoded(metadata.size());
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    const auto& [key, value] = metadata[i];
    if (!key.ends_with("-bin")) {
      fields.push_back(HeaderField(key, value));
      continue;
    }
    encoded[i] = encryption::Base64Encode(value);
    fields.push_back(HeaderField(key, encoded[i]));
  }

  nghttp2_data_provider provider{};
  provider.source.ptr = call.get();
  provider.read_callback = &Callbacks::ReadRequest;
  const std::int32_t id = nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), &provider, call.get());
  if (id < 0) {
    // Out of stream ids (or a header nghttp2 refuses): this connection takes no more.
    goingAway_ = true;
    Finish(*call, Failed(grpc::Status(grpc::StatusCode::UNAVAILABLE,
                                      fmt::format("cannot start a call on the connection: {}", nghttp2_strerror(id))),
                         id == NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE));
    return;
  }
  call->streamId = id;
  open_.emplace(id, call);
  Wake();
}

void UnaryH2Connection::Finish(Call& call, UnaryReply reply) {
  if (call.finished) return;
  call.finished = true;
  if (call.deadline) call.deadline->cancel();
  // The caller's slot is reused by whatever it awaits next: the call lets go of it.
  if (call.cancel.is_connected()) call.cancel.clear();
  // nghttp2 keeps copies of what it still has to send: the request is free to go back.
  if (reply.neverProcessed) reply.unsent = std::move(call.request);
  // Posted to the caller's executor, not called: the awaiting side must not run inside
  // nghttp2's callbacks.
  asio::post(call.executor, [done = std::move(call.done), reply = std::move(reply)]() mutable {
    std::move(done)(std::move(reply));
  });
}

// Closes the connection for good and answers the calls it still holds. closed_ also keeps the
// callbacks and Flush away from the calls released here, to which the session may still hold raw
// pointers.
void UnaryH2Connection::FailAll(const std::string& why) {
  if (closed_) return;
  closed_ = true;
  failure_ = why;
  endedAt_ = std::chrono::steady_clock::now();
  // Both containers are emptied before the calls are finished, so the members hold no ended calls.
  auto waiting = std::move(waiting_);
  auto open = std::move(open_);
  waiting_.clear();
  open_.clear();
  // Calls that never reached the server may be sent again elsewhere.
  for (auto& call : waiting) Finish(*call, Failed(grpc::Status(grpc::StatusCode::UNAVAILABLE, why), true));
  // These had a stream, so the server may have acted on them; their requests are not handed back.
  for (auto& [id, call] : open) Finish(*call, Failed(grpc::Status(grpc::StatusCode::UNAVAILABLE, why), false));
}

// May be called as often as wanted: one flush is queued at a time. Skipping it during a write
// loses nothing, because the write's handler calls Flush again.
void UnaryH2Connection::Wake() {
  // Deferred to the end of the loop's current round, so that the calls started and the
  // frames received in it leave in one write.
  if (flushQueued_ || writing_ || closed_ || !session_) return;
  flushQueued_ = true;
  asio::post(loop_, [self = shared_from_this()] {
    self->flushQueued_ = false;
    self->Flush();
  });
}

asio::awaitable<void> UnaryH2Connection::Run() {
  auto self = shared_from_this();
  const std::string dialFailure = co_await Dial();
  if (!dialFailure.empty()) {
    setupFailed_ = true;
    FailAll(dialFailure);
    // A handshake that failed leaves a connected socket; the connection object itself
    // stays on for the redial pause and beyond, until a call replaces it.
    boost::system::error_code ignored;
    Tcp().socket().close(ignored);
    co_return;
  }
  if (closed_) co_return;
  StartSession();
  ready_ = true;
  AwaitSettings();
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& call : waiting) {
    if (!call->finished) Submit(call);
  }
  Flush();
  std::string ended = co_await ReadLoop();
  if (settingsTimedOut_) {
    ended = fmt::format("connection to {} timed out before receiving the server's HTTP/2 settings", target_->authority);
  }
  // Without the server's settings the connection never came up: redialling at once would
  // open a connection for every call to a peer that keeps dropping them.
  setupFailed_ = !peerSettingsReceived_;
  FailAll(ended);
  boost::system::error_code ignored;
  Tcp().socket().close(ignored);
}

void UnaryH2Connection::AwaitSettings() {
  // A peer that takes the connection and never speaks HTTP/2 would hold every call on it
  // for good: its settings must arrive within the connect timeout, as the library's
  // client requires too. The socket's closing ends the reader and with it the calls.
  settingsWait_ = std::make_unique<asio::steady_timer>(loop_, target_->connectTimeout);
  settingsWait_->async_wait([weakSelf = weak_from_this()](boost::system::error_code ec) {
    auto self = weakSelf.lock();
    if (ec || !self || self->peerSettingsReceived_ || self->closed_) return;
    self->settingsTimedOut_ = true;
    boost::system::error_code ignored;
    self->Tcp().socket().close(ignored);
  });
}

// Resolves, connects and, if configured, performs the TLS handshake. Failures come back as text
// for the waiting calls instead of being thrown.
asio::awaitable<std::string> UnaryH2Connection::Dial() {
  const UnaryTarget& target = *target_;
  std::uint16_t port = 0;
  {
    // The whole text must be a number that fits 16 bits, so "443x", "70000" and service names such
    // as "https" are refused.
    auto [end, ec] = std::from_chars(target.port.data(), target.port.data() + target.port.size(), port);
    if (ec != std::errc() || end != target.port.data() + target.port.size()) {
      co_return fmt::format("invalid port in {}", target.authority);
    }
  }
  std::vector<asio::ip::tcp::endpoint> endpoints;
  boost::system::error_code ec;
  // An error here just means that the host is a name rather than an address, and sends it to the
  // resolver.
  const auto address = asio::ip::make_address(target.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, port);
  } else {
    // The resolver is shared with the timer that cancels it, which may run after this frame.
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(loop_);
    // The resolver has no time limit of its own, so a timer cancels it. This limit is separate
    // from the one set for connecting below.
    asio::steady_timer limit(loop_, target.connectTimeout);
    limit.async_wait([resolver](boost::system::error_code waitError) {
      if (!waitError) resolver->cancel();
    });
    auto [resolveError, results] = co_await resolver->async_resolve(target.host, target.port, kNoThrow);
    limit.cancel();
    if (resolveError) co_return fmt::format("cannot resolve {}: {}", target.host, resolveError.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  // One limit covers both the connect and the TLS handshake, as it is not renewed between them.
  plain_->expires_after(target.connectTimeout);
  auto [connectError, connected] = co_await plain_->async_connect(endpoints, kNoThrow);
  if (connectError) co_return fmt::format("failed to connect to {}: {}", target.authority, connectError.message());
  // Sends small frames at once instead of holding them back to be merged. The error code is
  // ignored, since the connection works without the option.
  plain_->socket().set_option(asio::ip::tcp::no_delay(true), ec);

  if (target.tls) {
    tls_ = std::make_unique<TlsStream>(std::move(*plain_), *target.tls);
    plain_.reset();
    PrepareClientHandshake(*tls_, target.host, target.verifyName);
    auto [handshakeError] = co_await tls_->async_handshake(asio::ssl::stream_base::client, kNoThrow);
    if (handshakeError) {
      co_return fmt::format("TLS handshake with {} failed: {}", target.authority, handshakeError.message());
    }
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(tls_->native_handle(), &protocol, &length);
    // When the server chose no protocol the length is 0 and the pointer null; testing the length
    // first keeps memcmp away from it.
    if (length != 2 || std::memcmp(protocol, "h2", 2) != 0) {
      co_return fmt::format("{} did not agree to HTTP/2 during the TLS handshake", target.authority);
    }
  }
  // Without this the connect limit would go on applying and would end reads on an idle connection.
  Tcp().expires_never();
  co_return std::string();
}

void UnaryH2Connection::StartSession() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_invalid_header_callback(callbacks, &Callbacks::OnInvalidHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::OnFrameReceived);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::OnStreamClose);
  // Field values with blanks at either end (a status message "not found ") are taken as the
  // library's own client takes them; the check nghttp2 makes by default dropped them.
  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(options, 1);
  nghttp2_session_client_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
}

asio::awaitable<std::string> UnaryH2Connection::ReadLoop() {
  std::vector<std::uint8_t> buffer(16384);
  while (!closed_) {
    std::tuple<boost::system::error_code, std::size_t> read;
    if (tls_) {
      read = co_await tls_->async_read_some(asio::buffer(buffer), kNoThrow);
    } else {
      read = co_await plain_->async_read_some(asio::buffer(buffer), kNoThrow);
    }
    const auto [ec, n] = read;
    if (ec) co_return fmt::format("connection to {} lost: {}", target_->authority, ec.message());
    // Runs the callbacks, so calls are answered from inside this line. A negative result means
    // that the session cannot continue.
    const ssize_t consumed = nghttp2_session_mem_recv(session_, buffer.data(), n);
    if (consumed < 0) {
      co_return fmt::format("HTTP/2 failure on the connection to {}: {}", target_->authority,
                            nghttp2_strerror(static_cast<int>(consumed)));
    }
    // What was received may call for output, such as acknowledgements or window updates.
    Wake();
    // A session that wants neither to read nor to write is over, for example after a GOAWAY once
    // its last stream has closed.
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      co_return fmt::format("connection to {} ended by the server", target_->authority);
    }
  }
  co_return failure_;
}

void UnaryH2Connection::Flush() {
  if (writing_ || closed_ || !session_) return;
  // The buffer is a member because the asynchronous write reads from it after this function
  // returns; writing_ keeps it from being changed until then.
  out_.clear();
  AppendSessionOutput(session_, out_);  // a failed session shows as one that wants nothing more
  if (out_.empty()) {
    // The session ended (for one, after rejecting what the server sent and telling it so):
    // the socket goes too, so the reader stops and the calls still open fail.
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) {
      boost::system::error_code ignored;
      Tcp().socket().close(ignored);
    }
    return;
  }
  writing_ = true;
  // Holding self keeps the connection, and the buffer with it, alive until the write completes.
  auto written = [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
    self->writing_ = false;
    if (ec) {
      // The reader sees the closed socket and fails the calls.
      boost::system::error_code ignored;
      self->Tcp().socket().close(ignored);
      return;
    }
    // Picks up frames that were queued during the write, and stops when a round finds nothing to
    // send.
    self->Flush();
  };
  if (tls_) {
    asio::async_write(*tls_, asio::buffer(out_), std::move(written));
  } else {
    asio::async_write(*plain_, asio::buffer(out_), std::move(written));
  }
}

}  // namespace veil::backend
