#pragma once
// HTTP/2 on one TLS connection (ALPN "h2"), driven by an nghttp2 server session.
// Every stream becomes a Request that goes through the same router as HTTP/1.1;
// streams are handled concurrently, each in a coroutine of its own on the
// connection's executor. A reader coroutine feeds the session with what arrives; a
// writer coroutine sends what the session has to send whenever there is something.

#include <cstdint>
#include <map>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http/connection_state.h"
#include "http/router.h"
#include "http/server_limits.h"

struct nghttp2_session;

namespace veil::http {

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  Http2Connection(Stream stream, const Router& router, const ServerLimits& limits,
                  boost::asio::ip::tcp::endpoint remote);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Serves the connection until either side ends it, then closes it. Must be awaited
  // on the connection's executor; never throws.
  boost::asio::awaitable<void> Run(ConnectionState& state);

 private:
  struct StreamData;
  struct Callbacks;

  boost::asio::awaitable<void> ReadLoop();
  boost::asio::awaitable<void> WriteLoop();
  boost::asio::awaitable<void> WatchDeadlines();
  void SetDeadline(StreamData& stream, boost::asio::steady_timer::time_point deadline);
  // Lets go of the stream's body and takes it off the connection's count.
  void ReleaseBody(StreamData& stream);
  // Gives the stream's header bytes back to the connection's count (and drops the fields).
  void ReleaseHeaders(StreamData& stream);
  boost::asio::awaitable<void> HandleStream(std::shared_ptr<StreamData> stream);
  void Dispatch(const std::shared_ptr<StreamData>& stream);
  void Submit(StreamData& stream, Response response);
  void Wake();
  void Drain();
  void CloseSocket();

  Stream stream_;
  const Router& router_;
  const ServerLimits& limits_;
  boost::asio::ip::tcp::endpoint remote_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<StreamData>> streams_;
  boost::asio::steady_timer writerWake_;
  boost::asio::steady_timer writerDone_;
  boost::asio::steady_timer deadlineTimer_;  // the earliest deadline of a stream
  bool wakePending_ = false;
  bool writerFinished_ = false;
  bool readerFinished_ = false;
  bool draining_ = false;
  bool failed_ = false;
  // Bytes of request bodies the connection's streams hold, read or being handled.
  std::size_t heldBodyBytes_ = 0;
  std::size_t heldHeaderBytes_ = 0;
  // Since when no stream has been open (from the start, or the last stream's close).
  boost::asio::steady_timer::clock_type::time_point idleSince_ = boost::asio::steady_timer::clock_type::now();  // of the streams still open, as counted against maxHeaderBytes
};

}  // namespace veil::http
