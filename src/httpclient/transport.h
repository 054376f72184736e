#pragma once
// The engines behind the outbound client, internal to it. Requests without a forward
// proxy go over the client's own HTTP/1.1 connections on the event loop (pooled, plain
// or TLS); requests through a forward proxy go through libcurl's multi interface driven
// by the same loop. Either way no thread is blocked and connections are reused.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "httpclient/http_client.h"
#include "httpclient/tls_material.h"

namespace veil::httpclient {

// Whether a request can be sent twice without harm: GET, HEAD, OPTIONS and TRACE without
// a body. Another request that may have reached the server is not sent again: a server
// that read a POST and then dropped the connection may have acted on it.
inline bool IsReplayable(const Request& request) {
  const std::string& method = request.method;
  return request.body.empty() && (method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE");
}

struct TransferOptions {
  bool useProxy = false;
  std::string proxyURL;
  std::shared_ptr<const TlsMaterial> tls;  // null: the platform's trust store, no client cert
  bool skipVerify = false;
};

class Transport {
 public:
  using Completion = std::function<void(std::exception_ptr, Response)>;

  virtual ~Transport() = default;

  // Starts a transfer; `done` runs exactly once, on the transport's executor. Returns an id
  // for Cancel.
  virtual std::uint64_t Start(Request request, TransferOptions options, Completion done) = 0;
  // Aborts a transfer still running; its completion reports a TransportError.
  virtual void Cancel(std::uint64_t id) = 0;
  // Transfers currently running (for tests and diagnostics).
  virtual std::size_t Active() const = 0;

  // The engine that can run this transfer as part of a coroutine running on `caller`: one
  // whose connections live on the caller's own loop, run by a single thread. Then there is
  // nothing to hand over and cancelling the caller reaches the transfer's socket directly.
  // Null when the transfer has to go through Start.
  virtual Transport* InlineEngine(const TransferOptions& /*options*/, const boost::asio::any_io_executor& /*caller*/) {
    return nullptr;
  }
  // Runs a transfer to its end in the calling coroutine; only on the engine InlineEngine
  // gave for that coroutine. Throws TransportError.
  virtual boost::asio::awaitable<Response> RunInline(Request request, TransferOptions options);
};

// The engine for requests without a forward proxy: Beast on the event loop. When a single
// thread runs `io`, the engine works on its executor directly and can run transfers inline
// (see InlineEngine); otherwise its steps go through a strand.
std::shared_ptr<Transport> NewDirectTransport(boost::asio::io_context& io, bool runBySingleThread,
                                              TransportLimits limits);
// The engine for requests through a forward proxy: libcurl driven by the event loop.
std::shared_ptr<Transport> NewCurlTransport(boost::asio::io_context& io, TransportLimits limits);
// Both engines for one event loop run by a single thread.
std::shared_ptr<Transport> NewSingleThreadLoopTransport(boost::asio::io_context& loop, TransportLimits limits);

}  // namespace veil::httpclient
