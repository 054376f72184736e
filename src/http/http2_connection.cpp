#include "http/http2_connection.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/container/small_vector.hpp>
#include <nghttp2/nghttp2.h>

#include "common/nghttp2_support.h"
#include "common/release_later.h"
#include "http/response_writing.h"
#include "http/target.h"

namespace veil::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
using Clock = asio::steady_timer::clock_type;
constexpr std::size_t kDefaultFrameSize = 16384;  // SETTINGS_MAX_FRAME_SIZE, which the server keeps

}  // namespace

struct Http2Connection::StreamData {
  std::int32_t id = 0;
  Request request;
  std::optional<std::uint64_t> declaredLength;
  std::size_t headerBytes = 0;
  std::size_t heldHeaderBytes = 0;  // of the connection's count, this stream's part
  bool headersTooLarge = false;
  bool bodyTooLarge = false;
  bool answered = false;  // a response has been submitted or is being produced
  bool requestEnded = false;  // the client has sent all of its request
  std::size_t heldBodyBytes = 0;  // of the connection's count, this stream's part
  bool handling = false;  // the router is still producing the answer
  bool closed = false;
  // By when the client must have sent the request's header block, then its body, and
  // later taken the answer; none while the answer is being produced.
  Clock::time_point deadline = Clock::time_point::max();
  // Cancels the handling when the client resets the stream or the connection ends.
  // Shared: the spawned handling uses it until it has fully unwound, which can be after
  // the stream's record is gone.
  std::shared_ptr<asio::cancellation_signal> cancel = std::make_shared<asio::cancellation_signal>();
  std::string answerBody;
  std::size_t answerOffset = 0;
};

// nghttp2's C callbacks, forwarding to the connection.
struct Http2Connection::Callbacks {
  static Http2Connection& Self(void* user) { return *static_cast<Http2Connection*>(user); }

  // The pointer is owned by streams_ and holds until OnStreamClose erases the entry.
  static StreamData* Find(Http2Connection& self, std::int32_t id) {
    auto it = self.streams_.find(id);
    return it == self.streams_.end() ? nullptr : it->second.get();
  }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& self = Self(user);
    auto data = std::make_shared<StreamData>();
    data->id = frame->hd.stream_id;
    data->request.remote = self.remote_;
    data->request.proto = "HTTP/2.0";
    data->request.tls = true;
    self.SetDeadline(*data, Clock::now() + self.limits_.ReadHeaderTimeout);
    self.streams_[data->id] = std::move(data);
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                      const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* user) {
    auto& self = Self(user);
    StreamData* data = Find(self, frame->hd.stream_id);
    // Trailer fields are not request headers: credentials or forwarding fields sent in
    // them must not pass as such.
    if (!data || frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    const std::size_t fieldBytes = nameLength + valueLength + 32;
    data->headerBytes += fieldBytes;
    if (data->headerBytes > self.limits_.MaxHeaderBytes) {
      data->headersTooLarge = true;
      return 0;
    }
    if (data->answered) return 0;  // refused below
    // The connection holds at most one largest header block at a time, as an HTTP/1.1
    // connection does: the compression table lets a few bytes on the wire stand for a large
    // block, and the streams still open would otherwise hold as many of them. A stream that
    // would go beyond is refused unprocessed, which clients may retry.
    if (self.heldHeaderBytes_ + fieldBytes > self.limits_.MaxHeaderBytes) {
      data->answered = true;
      self.ReleaseHeaders(*data);
      nghttp2_submit_rst_stream(self.session_, NGHTTP2_FLAG_NONE, data->id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    data->heldHeaderBytes += fieldBytes;
    self.heldHeaderBytes_ += fieldBytes;
    std::string_view n(reinterpret_cast<const char*>(name), nameLength);
    std::string v(reinterpret_cast<const char*>(value), valueLength);
    Request& request = data->request;
    if (n == ":method") {
      request.method = std::move(v);
    } else if (n == ":path") {
      request.target = std::move(v);
    } else if (n == ":authority") {
      request.host = std::move(v);
    } else if (n.starts_with(':')) {
      // :scheme and others carry nothing the handlers use.
    } else {
      if (n == "host" && request.host.empty()) request.host = v;
      if (n == "content-length") {
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
        if (ec == std::errc() && end == v.data() + v.size()) data->declaredLength = length;
      }
      if (n == "cookie" && request.headers.Has("cookie")) {
        // Browsers send each cookie as a field of its own; an HTTP/1.1 request, the one to
        // the video API among them, carries one Cookie header, so they are joined.
        std::string joined(request.headers.Get("cookie"));
        joined += "; ";
        joined += v;
        request.headers.Set("cookie", std::move(joined));
      } else {
        request.headers.Add(std::string(n), std::move(v));
      }
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* bytes, std::size_t length,
                         void* user) {
    auto& self = Self(user);
    StreamData* data = Find(self, id);
    if (!data || data->answered) return 0;
    if (data->request.body.size() + length > self.limits_.MaxBodyBytes) {
      data->bodyTooLarge = true;
      self.ReleaseBody(*data);
      // Answer at once; the rest of the body is read and dropped.
      self.Dispatch(self.streams_[id]);
      return 0;
    }
    // The connection holds at most one largest body at a time, as an HTTP/1.1 connection
    // does; a stream that would go beyond is refused unprocessed, which clients may retry.
    if (self.heldBodyBytes_ + length > self.limits_.MaxBodyBytes) {
      data->answered = true;
      self.ReleaseBody(*data);
      nghttp2_submit_rst_stream(self.session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    data->request.body.append(reinterpret_cast<const char*>(bytes), length);
    data->heldBodyBytes += length;
    self.heldBodyBytes_ += length;
    return 0;
  }

  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& self = Self(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto it = self.streams_.find(frame->hd.stream_id);
    if (it == self.streams_.end()) return 0;
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) it->second->requestEnded = true;
    if (it->second->answered) return 0;
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      // The header block is in; the body has a time of its own.
      if (frame->hd.type == NGHTTP2_HEADERS) {
        self.SetDeadline(*it->second, Clock::now() + self.limits_.ReadBodyTimeout);
      }
      return 0;
    }
    // A request ended by its header block has no body; otherwise only a declared
    // length makes the length known.
    it->second->request.contentLength =
        frame->hd.type == NGHTTP2_HEADERS ? std::optional<std::uint64_t>(0) : it->second->declaredLength;
    self.Dispatch(it->second);
    return 0;
  }

  // Once an answer is all sent its time limit is over. An answer sent before the request
  // was all in (a refusal) ends the stream, so that the client stops sending it.
  static int OnFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      return 0;
    }
    StreamData* data = Find(Self(user), frame->hd.stream_id);
    if (!data) return 0;
    data->deadline = Clock::time_point::max();
    if (!data->requestEnded) nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, data->id, NGHTTP2_NO_ERROR);
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    auto& self = Self(user);
    auto it = self.streams_.find(id);
    if (it == self.streams_.end()) return 0;
    self.ReleaseBody(*it->second);
    self.ReleaseHeaders(*it->second);
    it->second->closed = true;
    if (it->second->handling) it->second->cancel->emit(asio::cancellation_type::terminal);
    self.streams_.erase(it);
    if (self.streams_.empty()) self.idleSince_ = Clock::now();
    return 0;
  }

  // Called by nghttp2 each time it fills a DATA frame. With 16384 bytes of room, a 40000-byte
  // answer goes out as 16384, 16384 and 7232, and the last call also sets EOF, so no empty frame
  // has to follow.
  static ssize_t ReadAnswer(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* data = static_cast<StreamData*>(source->ptr);
    std::size_t n = std::min(length, data->answerBody.size() - data->answerOffset);
    std::memcpy(buffer, data->answerBody.data() + data->answerOffset, n);
    data->answerOffset += n;
    if (data->answerOffset == data->answerBody.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
};

Http2Connection::Http2Connection(Stream stream, const Router& router, const ServerLimits& limits,
                                 asio::ip::tcp::endpoint remote)
    : stream_(std::move(stream)),
      router_(router),
      limits_(limits),
      remote_(std::move(remote)),
      writerWake_(stream_.get_executor()),
      writerDone_(stream_.get_executor()),
      deadlineTimer_(stream_.get_executor(), Clock::time_point::max()) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::OnFrameReceived);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::OnStreamClose);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Callbacks::OnFrameSent);
  // A header block of up to maxHeaderBytes, in frames of the default size, must get its
  // answer (431 beyond it) rather than hit nghttp2's own bound on CONTINUATION frames.
  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_max_continuations(options, limits_.MaxHeaderBytes / kDefaultFrameSize + 2);
  nghttp2_session_server_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);

  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.MaxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits_.MaxHeaderBytes},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

// Runs before the members are destroyed, while the records the session points to still exist.
Http2Connection::~Http2Connection() { nghttp2_session_del(session_); }

void Http2Connection::Wake() {
  // Remembers a wake that comes while the writer is busy sending: cancel() then finds no waiter,
  // and without the flag the writer would go to sleep on pending output.
  wakePending_ = true;
  writerWake_.cancel();
}

void Http2Connection::CloseSocket() {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream_).socket().close(ignored);
}

void Http2Connection::Drain() {
  if (draining_) return;
  draining_ = true;
  // GOAWAY names the last stream taken on, so the client knows which requests will still be
  // answered. WriteLoop ends once streams_ is empty.
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
  Wake();
}

void Http2Connection::Dispatch(const std::shared_ptr<StreamData>& stream) {
  stream->answered = true;
  stream->deadline = Clock::time_point::max();
  int refusal = 0;
  if (stream->headersTooLarge) refusal = 431;
  else if (stream->bodyTooLarge) refusal = 413;
  auto target = refusal ? std::nullopt : ParseTarget(stream->request.target);
  if (!refusal && (!target || stream->request.method.empty())) refusal = 400;
  if (refusal) {
    Submit(*stream, PlainErrorResponse(refusal));
    return;
  }
  stream->request.path = std::move(target->path);
  stream->request.rawQuery = std::move(target->rawQuery);
  stream->request.query = QueryParams::Parse(stream->request.rawQuery);
  stream->handling = true;
  auto executor = stream_.get_executor();
  auto signal = stream->cancel;
  // The signal is let go by a later step on the executor: the spawned handling clears its
  // slot only after this completion has run.
  auto done = [executor, signal](std::exception_ptr) mutable { ReleaseLater(executor, std::move(signal)); };
  asio::co_spawn(executor, HandleStream(stream), asio::bind_cancellation_slot(signal->slot(), std::move(done)));
}

asio::awaitable<void> Http2Connection::HandleStream(std::shared_ptr<StreamData> stream) {
  auto self = shared_from_this();
  // Read now, because the request is moved into the router below.
  const bool head = stream->request.method == "HEAD";
  Response response;
  try {
    response = co_await router_.Serve(std::move(stream->request), stream_.get_executor());
  } catch (...) {
    response = Response{};
    response.status = 500;
  }
  stream->handling = false;
  if (head) {
    // Taken before the body is dropped: a HEAD answer for a 120-byte body still says 120.
    response.headers.Set("Content-Length", std::to_string(response.body.size()));
    response.body.clear();
  }
  // The stream or the reader may have ended while the router was working; the answer is then
  // discarded.
  if (!stream->closed && !readerFinished_) {
    Submit(*stream, std::move(response));
    // The client may be silent, so no read would wake the writer for this answer.
    Wake();
  }
}

void Http2Connection::Submit(StreamData& stream, Response response) {
  const bool withBody = !StatusHasNoBody(response.status) && !response.body.empty();
  // The fields refer to the answer's own names and values: nghttp2 copies them when the
  // answer is submitted, writing the names in lower case as HTTP/2 has them.
  const std::string status = std::to_string(response.status);
  const std::string length = std::to_string(response.body.size());
  boost::container::small_vector<nghttp2_nv, 16> nv;
  nv.push_back(HeaderField(":status", status));
  for (const auto& [name, value] : response.headers.Fields()) {
    // A HEAD answer keeps the Content-Length of the body it does not send.
    if (IsConnectionHeader(name) && !(EqualsIgnoreCase(name, "Content-Length") && !withBody)) continue;
    nv.push_back(HeaderField(name, value));
  }
  if (withBody) nv.push_back(HeaderField("content-length", length));
  stream.answerBody = withBody ? std::move(response.body) : std::string();
  stream.answerOffset = 0;
  SetDeadline(stream, Clock::now() + limits_.WriteTimeout);
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = &Callbacks::ReadAnswer;
  nghttp2_submit_response(session_, stream.id, nv.data(), nv.size(), withBody ? &provider : nullptr);
}

void Http2Connection::ReleaseBody(StreamData& stream) {
  heldBodyBytes_ -= stream.heldBodyBytes;
  stream.heldBodyBytes = 0;
  std::string().swap(stream.request.body);
}

void Http2Connection::ReleaseHeaders(StreamData& stream) {
  heldHeaderBytes_ -= stream.heldHeaderBytes;
  stream.heldHeaderBytes = 0;
  if (!stream.handling) stream.request.headers = Headers();
}

void Http2Connection::SetDeadline(StreamData& stream, Clock::time_point deadline) {
  stream.deadline = deadline;
  // An earlier time than the watch waits for wakes it to wait for this one.
  if (deadline < deadlineTimer_.expiry()) deadlineTimer_.expires_at(deadline);
}

// Ends the connection once a stream's deadline has passed, as HTTP/1.1 disconnects a
// client too slow with its request or with taking its answer: a peer must not hold the
// connection with a stream it never completes or a window it never opens.
asio::awaitable<void> Http2Connection::WatchDeadlines() {
  while (!readerFinished_) {
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& [id, stream] : streams_) earliest = std::min(earliest, stream->deadline);
    if (earliest <= Clock::now()) {
      CloseSocket();
      break;
    }
    deadlineTimer_.expires_at(earliest);
    co_await deadlineTimer_.async_wait(kNoThrow);
  }
}

asio::awaitable<void> Http2Connection::ReadLoop() {
  std::vector<std::uint8_t> buffer(16384);
  auto& tcp = beast::get_lowest_layer(stream_);
  while (!failed_) {
    // While streams are being answered the client may rightly stay silent. Idle time runs
    // from when the last stream closed: frames other than a new request (PING, PRIORITY,
    // SETTINGS) do not keep a connection without requests open.
    if (streams_.empty()) tcp.expires_at(idleSince_ + limits_.IdleTimeout);
    else tcp.expires_never();
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buffer), kNoThrow);
    if (ec) break;
    ssize_t consumed = nghttp2_session_mem_recv(session_, buffer.data(), n);
    if (consumed < 0) {
      // Tells the client why before the connection goes (nghttp2 does not for every error).
      nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
      Wake();
      break;
    }
    Wake();
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
  }
}

asio::awaitable<void> Http2Connection::WriteLoop() {
  auto& tcp = beast::get_lowest_layer(stream_);
  std::string out;
  while (!failed_) {
    out.clear();
    if (!AppendSessionOutput(session_, out)) failed_ = true;
    if (!out.empty()) {
      tcp.expires_after(limits_.WriteTimeout);
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(out), kNoThrow);
      if (ec) failed_ = true;
      // More output may have been queued during the write, so the session is asked again before
      // any of the exits below, which therefore apply only once everything is flushed.
      continue;
    }
    if (readerFinished_) break;
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
    if (draining_ && streams_.empty()) break;
    if (!wakePending_) {
      // The wait has no deadline; only Wake ends it.
      writerWake_.expires_at(asio::steady_timer::time_point::max());
      co_await writerWake_.async_wait(kNoThrow);
    }
    wakePending_ = false;
  }
  // Whatever ended writing ends the connection: the reader must not wait on.
  if (!readerFinished_) tcp.cancel();
  // Set before the cancel, since Run tests the flag and not the timer's result.
  writerFinished_ = true;
  writerDone_.cancel();
}

asio::awaitable<void> Http2Connection::Run(ConnectionState& state) {
  auto self = shared_from_this();
  state.drain = [this] { Drain(); };
  state.close = [this] { CloseSocket(); };
  asio::co_spawn(stream_.get_executor(), [self]() { return self->WriteLoop(); }, asio::detached);
  asio::co_spawn(stream_.get_executor(), [self]() { return self->WatchDeadlines(); }, asio::detached);
  co_await ReadLoop();
  readerFinished_ = true;
  deadlineTimer_.cancel();
  // Nobody is left to read the answers still being produced.
  for (auto& [id, stream] : streams_) {
    if (stream->handling) stream->cancel->emit(asio::cancellation_type::terminal);
  }
  Wake();
  while (!writerFinished_) {
    writerDone_.expires_at(asio::steady_timer::time_point::max());
    co_await writerDone_.async_wait(kNoThrow);
  }
  state.drain = nullptr;
  state.close = nullptr;
  auto& tcp = beast::get_lowest_layer(stream_);
  tcp.expires_after(std::chrono::seconds(1));
  co_await stream_.async_shutdown(kNoThrow);
  CloseSocket();
}

}  // namespace veil::http
