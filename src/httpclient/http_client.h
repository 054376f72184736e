#pragma once
// The outbound HTTP client towards the video API: an optional forward proxy, mutual TLS
// with a trusted CA set from the file-or-text rule, at most 10 redirects, gzip/deflate
// answers decoded. Requests of all handlers share one Transport (connections of its own on
// the server's event loops; libcurl for the forward proxy), so connections are reused
// and bounded.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "common/error.h"

namespace veil::httpclient {

// Settings of the client, filled from the configuration at start.
struct HTTPClientConfig {
  bool ForwardProxyEnabled = false;
  std::string ForwardProxyURL;
  bool MTLSEnabled = false;
  std::string CaCert;      // file name or PEM text
  std::string ClientCert;  // file name or PEM text
  std::string ClientKey;   // file name or PEM text
  bool InsecureSkipVerify = false;
};

// Limits of the shared transport (settings with generous defaults).
struct TransportLimits {
  std::size_t maxIdleConnections = 64;      // kept for reuse; one more is closed instead
  std::size_t maxConnectionsPerHost = 256;  // further requests wait for a free connection
  std::chrono::milliseconds requestTimeout{std::chrono::minutes(5)};  // whole exchange; 0 = none
  // A compressed answer decoding to more is refused (TransportError): a few kilobytes of
  // gzip would otherwise grow to gigabytes in memory.
  std::size_t maxDecodedAnswerBytes = 64ull << 20;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of the header `name` (compared without regard to case), if there is one.
std::optional<std::string> HeaderOf(const Headers& headers, std::string_view name);

struct Request {
  std::string method;
  std::string url;  // absolute: scheme, host, port, path and query
  Headers headers;
  std::string body;
};

struct Response {
  int status = 0;
  Headers headers;  // of the final answer, after redirects
  std::string body;  // decoded when the answer was compressed
};

// A request that got no answer: connection, TLS, proxy, redirect limit, time limit, cancelled.
class TransportError : public Error {
 public:
  using Error::Error;
};

class Transport;
struct TransferOptions;

// One request's client as the handlers use it; cheap to make.
class HTTPClient {
 public:
  // Sends the request and waits for the whole answer on the caller's executor. Throws
  // TransportError. Cancelling the awaiting coroutine aborts the transfer.
  boost::asio::awaitable<Response> Do(Request request) const;
  // The same from a coroutine running on `caller`, which a caller that knows its executor
  // passes to spare a coroutine frame: a transfer the engine runs on that executor is
  // then awaited directly.
  boost::asio::awaitable<Response> Do(Request request, const boost::asio::any_io_executor& caller) const;

 private:
  TransferOptions Options() const;
  // Holds a share of the engine, not this client: the awaitable `Do` gives back may outlive
  // the client.
  static boost::asio::awaitable<Response> Handover(std::shared_ptr<Transport> transport, Request request,
                                                   TransferOptions options);

  friend HTTPClient NewHTTPClient(const HTTPClientConfig&, const std::shared_ptr<Transport>&);
  struct Settings;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<const Settings> settings_;
};

// The shared engine; made once at start on the server's io_context (run by any number of
// threads).
std::shared_ptr<Transport> NewTransport(boost::asio::io_context& io, TransportLimits limits = {});
// The same for a server's event loops, each run by a single thread: one engine per loop,
// the limits shared out among them; a request's transfer runs on the loop that serves the
// request.
std::shared_ptr<Transport> NewTransport(const std::vector<std::reference_wrapper<boost::asio::io_context>>& loops,
                                        TransportLimits limits = {});

// Checks the settings and prepares a client: an unparsable proxy URL or an unusable
// client certificate/key pair throws veil::Error. Certificate files are read again when
// they change, so a renewed certificate takes effect on the next request.
HTTPClient NewHTTPClient(const HTTPClientConfig& config, const std::shared_ptr<Transport>& transport);

}  // namespace veil::httpclient
