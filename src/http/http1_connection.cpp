#include "http/http1_connection.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "common/http1_wire.h"
#include "common/socket_deadline.h"
#include "http/hangup_watch.h"
#include "http/request_reader.h"
#include "http/response_writing.h"
#include "http/target.h"

namespace veil::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace {

constexpr auto kNoThrow = boost::asio::as_tuple(boost::asio::use_awaitable);

// The status for a failure of the request parser; 0 when the failure is not about
// the request's form (the peer went away, a time limit passed) and gets no answer.
int StatusForReadFailure(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return 0;
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return 400;
  return 0;
}

// Starts writing the answer to one request, its head already built into `head` (which,
// with the response, must outlive the write): the write to co_await, giving (error, bytes
// written). Not a coroutine, so an answer costs no frame beyond the write's.
template <class Stream>
auto WriteAnswer(Stream& stream, SocketDeadline& deadline, const Response& response, const std::string& head,
                 bool headRequest, const ServerLimits& limits) {
  deadline.ExpiresAfter(limits.WriteTimeout);
  return http1::WriteHeadAndBody(stream, head, Http1AnswerBody(response, headRequest));
}

template <class Stream>
boost::asio::awaitable<void> AnswerBadFraming(Stream& stream, SocketDeadline& deadline, int status,
                                              unsigned version, const ServerLimits& limits) {
  const Response response = PlainErrorResponse(status);
  const std::string head = Http1AnswerHead(response, version == 10 ? 10 : 11, false);
  co_await WriteAnswer(stream, deadline, response, head, false, limits);
}

// Feeds `parser` what `buffer` already holds, up to the end of the head when `headOnly`:
// a request that came with one read needs no read operation, which would complete through
// the scheduler even with nothing to wait for. A parser left wanting more is no error.
boost::system::error_code ParseBuffered(RequestReader& parser, beast::flat_buffer& buffer, bool headOnly) {
  boost::system::error_code ec;
  while (buffer.size() > 0 && !parser.is_done() && !(headOnly && parser.is_header_done())) {
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == bhttp::error::need_more) return {};
    if (ec || used == 0) break;
  }
  return ec;
}

// Skips line ends in front of a request, up to four bytes of them, as Go's server does:
// some clients send one more after a body.
void SkipLeadingLineEnds(beast::flat_buffer& buffer) {
  const auto* bytes = static_cast<const char*>(buffer.data().data());
  std::size_t n = 0;
  while (n < buffer.size() && n < 4 && (bytes[n] == '\r' || bytes[n] == '\n')) ++n;
  buffer.consume(n);
}

bool ParsedEnough(const RequestReader& parser, bool headOnly) {
  return parser.is_done() || (headOnly && parser.is_header_done());
}

// Reads and parses until the head (`headOnly`) or the whole request is in, after
// ParseBuffered left the parser wanting more. The parser is offered the bytes it left in
// the buffer again only together with newly read ones: after asking for more, it takes
// the same bytes for more than they are (Beast's own read would offer them once more
// first).
//
// What the parser leaves unread is bounded by `maxBuffered`: the head is bounded by its
// own limit, but a chunk-size line or a trailer field is held whole until its line end,
// and a client that never sends one would make it grow without end.
template <class Stream>
boost::asio::awaitable<boost::system::error_code> ReadMore(Stream& stream, beast::flat_buffer& buffer,
                                                           RequestReader& parser, bool headOnly,
                                                           std::size_t maxBuffered) {
  boost::system::error_code ec;
  while (!ec && !ParsedEnough(parser, headOnly)) {
    if (buffer.size() >= maxBuffered) co_return headOnly ? bhttp::error::header_limit : bhttp::error::bad_chunk;
    auto [readError, n] = co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)), kNoThrow);
    if (readError == boost::asio::error::eof) {
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      parser.put_eof(ec);
      co_return ec;
    }
    if (readError) co_return readError;
    buffer.commit(n);
    ec = ParseBuffered(parser, buffer, headOnly);
  }
  co_return ec;
}

// The status that refuses a request for its head alone, or 0:
//  - 501 for an HTTP/1.1 request whose Transfer-Encoding is anything but the one coding
//    "chunked" (another coding would reach the handlers still applied to the body);
//  - 400 for one whose Transfer-Encoding does not end in chunked (its body's end would be
//    guesswork), for an HTTP/1.0 request with Transfer-Encoding (which that version does
//    not know: a proxy in front may frame it otherwise), for HTTP/1.1 without a Host
//    field, and for two Host fields.
int HeadRefusal(const Request& request, const RequestReader& parser) {
  const std::vector<std::string_view> codings = request.headers.Values("Transfer-Encoding");
  if (!codings.empty()) {
    if (parser.Version() < 11) return 400;
    const std::string_view coding = codings.size() == 1 ? TrimBlanks(codings.front()) : std::string_view();
    if (!beast::iequals(coding, "chunked")) return 501;
    if (!parser.chunked()) return 400;
  }
  std::size_t hosts = 0;  // counted in place: this runs for every request
  for (const auto& field : request.headers.Fields()) hosts += EqualsIgnoreCase(field.first, "Host") ? 1 : 0;
  if (hosts > 1 || (hosts == 0 && parser.Version() >= 11)) return 400;
  return 0;
}

// The rest of a request whose method, target, headers and body `parser` read into it.
void CompleteRequest(Request& request, const RequestReader& parser, std::optional<std::uint64_t> contentLength,
                     const boost::asio::ip::tcp::endpoint& remote, bool tls, ParsedTarget target) {
  request.path = std::move(target.path);
  request.rawQuery = std::move(target.rawQuery);
  request.query = QueryParams::Parse(request.rawQuery);
  request.host = request.headers.Get("Host");
  request.contentLength = contentLength;
  request.remote = remote;
  request.proto = parser.Version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  request.tls = tls;
}

}  // namespace

template <class Stream>
boost::asio::awaitable<void> ServeHttp1(Stream& stream, const Router& router, const ServerLimits& limits,
                                        ConnectionState& state, boost::asio::ip::tcp::endpoint remote, bool tls) {
  auto& tcp = beast::get_lowest_layer(stream);
  auto executor = co_await boost::asio::this_coro::executor;
  bool draining = false;
  bool busy = false;
  state.drain = [&] {
    draining = true;
    if (!busy) tcp.socket().close();
  };
  state.close = [&] {
    tcp.socket().close();
    // A request still in its handling is given up as if its client had left, so that its
    // upstream exchange ends now rather than when the process goes.
    state.hangup.emit(boost::asio::cancellation_type::terminal);
  };

  HangupWatch watch(tcp.socket(), state.hangup);
  // The stream's own timers (a TLS handshake's) give way to the connection's deadline.
  tcp.expires_never();
  const auto shortestLimit =
      std::min({limits.IdleTimeout, limits.ReadHeaderTimeout, limits.ReadBodyTimeout, limits.WriteTimeout});
  SocketDeadline deadline(tcp.socket(), shortestLimit);
  beast::flat_buffer buffer;
  // A head at its limit and one read beyond it, or a chunk-size line or trailer field of
  // a few kilobytes: nothing a client needs to send is larger.
  const std::size_t maxBuffered = std::size_t{limits.MaxHeaderBytes} + 65536 + 8192;
  try {
    while (!draining) {
      if (buffer.size() == 0) {
        // Idle between requests: wait for the first byte of the next one.
        deadline.ExpiresAfter(limits.IdleTimeout);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kNoThrow);
        if (ec) break;
        buffer.commit(n);
      }
      SkipLeadingLineEnds(buffer);
      busy = true;
      Request request;
      RequestReader parser(request);
      parser.header_limit(limits.MaxHeaderBytes);
      parser.body_limit(limits.MaxBodyBytes);
      deadline.ExpiresAfter(limits.ReadHeaderTimeout);
      boost::system::error_code headError = ParseBuffered(parser, buffer, true);
      if (!headError && !parser.is_header_done()) {
        headError = co_await ReadMore(stream, buffer, parser, true, maxBuffered);
      }
      if (headError) {
        if (int status = StatusForReadFailure(headError)) {
          co_await AnswerBadFraming(stream, deadline, status, 11, limits);
        }
        break;
      }
      if (int status = HeadRefusal(request, parser)) {
        co_await AnswerBadFraming(stream, deadline, status, parser.Version(), limits);
        break;
      }
      auto target = ParseTarget(request.target);
      if (!target) {
        co_await AnswerBadFraming(stream, deadline, 400, parser.Version(), limits);
        break;
      }
      std::optional<std::uint64_t> contentLength;
      if (!parser.chunked()) contentLength = parser.content_length().value_or(0);
      if (!parser.is_done()) {
        // An HTTP/1.0 client does not know the interim answer.
        if (parser.Version() >= 11 && beast::iequals(request.headers.Get("Expect"), "100-continue")) {
          bhttp::response<bhttp::empty_body> goOn{bhttp::status::continue_, parser.Version()};
          deadline.ExpiresAfter(limits.WriteTimeout);
          if (auto [ec, n] = co_await bhttp::async_write(stream, goOn, kNoThrow); ec) break;
        }
        deadline.ExpiresAfter(limits.ReadBodyTimeout);
        boost::system::error_code bodyError = ParseBuffered(parser, buffer, false);
        if (!bodyError && !parser.is_done()) bodyError = co_await ReadMore(stream, buffer, parser, false, maxBuffered);
        if (bodyError) {
          if (int status = StatusForReadFailure(bodyError)) {
            co_await AnswerBadFraming(stream, deadline, status, parser.Version(), limits);
          }
          break;
        }
      }
      deadline.ExpiresNever();
      const bool keepAlive = parser.keep_alive();
      const unsigned version = parser.Version();
      CompleteRequest(request, parser, contentLength, remote, tls, std::move(*target));
      const bool head = request.method == "HEAD";
      Response response;
      {
        // The client going away before the answer cancels the request's work, so that
        // nothing upstream runs on for nobody.
        const HangupWatch::Armed armed(watch);
        auto serving = router.Serve(std::move(request), executor);
        response = co_await std::move(serving);
      }
      if (watch.Fired()) {
        // The client left; whatever is still said to it must not fail for the cancellation.
        co_await boost::asio::this_coro::reset_cancellation_state();
      }

      const bool keepOpen = keepAlive && !draining;
      const std::string answerHead = Http1AnswerHead(response, version, keepOpen);
      if (auto [ec, n] = co_await WriteAnswer(stream, deadline, response, answerHead, head, limits); ec) break;
      busy = false;
      if (!keepOpen) break;
    }
  } catch (...) {
    // Only resource exhaustion gets here; the connection is dropped.
  }
  state.drain = nullptr;
  state.close = nullptr;
}

template boost::asio::awaitable<void> ServeHttp1<beast::tcp_stream>(beast::tcp_stream&, const Router&,
                                                                     const ServerLimits&, ConnectionState&,
                                                                     boost::asio::ip::tcp::endpoint, bool);
template boost::asio::awaitable<void> ServeHttp1<beast::ssl_stream<beast::tcp_stream>>(
    beast::ssl_stream<beast::tcp_stream>&, const Router&, const ServerLimits&, ConnectionState&,
    boost::asio::ip::tcp::endpoint, bool);

}  // namespace veil::http
