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
};

// The engine for requests without a forward proxy: Beast on the event loop. `serial` runs
// one handler at a time: a strand, or the executor of a loop run by a single thread
// (which saves a hand-over per step of every transfer).
std::shared_ptr<Transport> NewDirectTransport(boost::asio::any_io_executor serial, TransportLimits limits);
// The engine for requests through a forward proxy: libcurl driven by the event loop.
std::shared_ptr<Transport> NewCurlTransport(boost::asio::io_context& io, TransportLimits limits);
// Both engines for one event loop run by a single thread.
std::shared_ptr<Transport> NewSingleThreadLoopTransport(boost::asio::io_context& loop, TransportLimits limits);

}  // namespace veil::httpclient
