#pragma once
// A server on a loopback port with the production chain members this listener owns
// (security headers, CORS) and routes that echo what they received.

#include <atomic>
#include <memory>
#include <string>

#include "http/router.h"
#include "http/server.h"

namespace veil::http::testing {

struct TestServerOptions {
  bool development = false;
  bool tls = false;
  bool certAsText = false;  // TLS: settings hold the PEM texts rather than file paths
  ServerLimits limits = SmallLimits();

  static ServerLimits SmallLimits();
};

// Routes:
//  GET /ping, GET /healthCheck      health checks (empty node id)
//  POST /v2/channels/search         answers {"bound": <BindJSON of the request>}
//  GET /fail                        fails without a status ("boom")
//  GET /slow                        waits on a timer (without blocking), then 200 "done"
//  GET /hang                        waits 20 s unless its handling is cancelled
//  any /*                           answers a JSON echo of the request
class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();

  unsigned short Port() const;
  const std::string& CaPem() const { return caPem_; }
  Server& server() { return *server_; }
  // Number of /slow requests that have started.
  int SlowStarted() const { return slowStarted_->load(); }
  // Number of /hang requests that have started, and of those whose wait was cancelled.
  int HangStarted() const { return hang_->started.load(); }
  int HangCancelled() const { return hang_->cancelled.load(); }

 private:
  struct HangCounts {
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
  };
  std::shared_ptr<std::atomic<int>> slowStarted_;
  std::shared_ptr<HangCounts> hang_;
  std::string caPem_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<Server> server_;
};

}  // namespace veil::http::testing
