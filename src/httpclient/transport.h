#pragma once
// libcurl's multi interface driven by Asio: socket readiness and curl's timer are Asio
// waits on one strand, so transfers of all requests share connections and no thread is
// blocked. Internal to the outbound client.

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

  // Starts a transfer; `done` runs exactly once, on the transport's strand. Returns an id
  // for Cancel.
  virtual std::uint64_t Start(Request request, TransferOptions options, Completion done) = 0;
  // Aborts a transfer still running; its completion reports a TransportError.
  virtual void Cancel(std::uint64_t id) = 0;
  // Transfers currently running (for tests and diagnostics).
  virtual std::size_t Active() const = 0;
};

}  // namespace veil::httpclient
