#pragma once
// HTTP/1.1 on one connection: read a request, route it, answer, and loop while the
// client keeps the connection alive. Requests are handled one after another, so
// pipelined requests are answered in order.
//
// Malformed or ambiguous framing (Content-Length together with Transfer-Encoding,
// differing Content-Length values, a Transfer-Encoding other than chunked, bad chunk
// sizes) is answered 400 and the connection closed; a header block larger than the
// limit 431; a body larger than the limit 413. A client that does not deliver its
// header block within the header time limit is disconnected without an answer.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/connection_state.h"
#include "http/router.h"
#include "http/server_limits.h"

namespace veil::http {

// Serves `stream` (beast::tcp_stream or beast::ssl_stream<beast::tcp_stream>) until
// the client closes, keep-alive ends, a limit is hit or the connection is drained.
// Does not close the stream. Never throws.
template <class Stream>
boost::asio::awaitable<void> ServeHttp1(Stream& stream, const Router& router, const ServerLimits& limits,
                                        ConnectionState& state, boost::asio::ip::tcp::endpoint remote, bool tls);

}  // namespace veil::http
