/*
 * Sets up a real server on loopback whose handlers mostly answer with what they received. The
 * constructor completes the router, with its chain members and routes, before handing it to the
 * Server and starting it, so no request meets a half-built table. Handlers report to the tests
 * through counters held by shared pointers. The destructor's body shuts the server down while the
 * router and the counters still exist.
 */
#include "test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "common/error.h"
#include "http/bind.h"
#include "http/client_address.h"
#include "http/cors.h"
#include "http/health.h"
#include "http/security_headers.h"
#include "test_certs.h"

namespace veil::http::testing {

// Low enough for a test to exceed them with a few kilobytes or a short wait.
ServerLimits TestServerOptions::SmallLimits() {
  ServerLimits limits;
  limits.Threads = 2;
  limits.MaxHeaderBytes = 4096;
  limits.MaxBodyBytes = 1024;
  limits.ReadHeaderTimeout = std::chrono::milliseconds(300);
  return limits;
}

TestServer::TestServer(TestServerOptions options)
    : slowStarted_(std::make_shared<std::atomic<int>>(0)), hang_(std::make_shared<HangCounts>()) {
  router_ = std::make_unique<Router>(options.development);
  if (!options.development) router_->Use(std::make_shared<SecurityHeaders>());
  AddHealthCheck(*router_, "");
  config::Security security;
  security.CorsAllowOrigin = {"https://*.app.test"};
  security.CorsMaxAge = std::chrono::minutes(90);
  router_->Use(std::make_shared<Cors>(CorsSettingsFrom(security)));
  router_->Add("POST", "/v2/channels/search", [](Context& c) -> boost::asio::awaitable<void> {
    boost::json::object answer;
    answer["bound"] = BindJSON(c.request());
    c.JSON(200, answer);
    co_return;
  });
  router_->Add("GET", "/fail", [](Context&) -> boost::asio::awaitable<void> {
    throw veil::Error("boom");
    // Never reached, but it makes the lambda a coroutine, so the error is thrown when the handler
    // is awaited and not when it is called.
    co_return;
  });
  // Captured by value, so the handler needs no pointer to the TestServer. Captures live in the
  // lambda object, not in the coroutine frame, so that object must outlive a running request.
  auto started = slowStarted_;
  router_->Add("GET", "/slow", [started](Context& c) -> boost::asio::awaitable<void> {
    ++*started;
    boost::asio::steady_timer timer(c.executor(), std::chrono::milliseconds(300));
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    c.Blob(200, "text/plain", "done");
  });
  auto hang = hang_;
  router_->Add("GET", "/hang", [hang](Context& c) -> boost::asio::awaitable<void> {
    ++hang->started;
    boost::asio::steady_timer timer(c.executor(), std::chrono::seconds(20));
    // as_tuple returns the error instead of throwing it, which lets the next line count a
    // cancelled wait.
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::operation_aborted) ++hang->cancelled;
    c.Blob(200, "text/plain", "done");
  });
  router_->Any("*", [](Context& c) -> boost::asio::awaitable<void> {
    const Request& r = c.request();
    boost::json::object echo;
    echo["method"] = r.method;
    echo["path"] = r.path;
    echo["pattern"] = c.RoutePattern();
    echo["query"] = r.rawQuery;
    echo["body"] = r.body;
    // -1 stands for a length the request did not announce.
    echo["length"] = r.contentLength ? static_cast<std::int64_t>(*r.contentLength) : -1;
    echo["proto"] = r.proto;
    echo["host"] = r.host;
    echo["ip"] = RealIP(r);
    boost::json::array cookies;
    // Each Cookie field stays a separate entry, so a test can see whether fields were joined.
    for (std::string_view cookie : r.headers.Values("Cookie")) cookies.emplace_back(cookie);
    echo["cookies"] = std::move(cookies);
    c.JSON(200, echo);
    co_return;
  });

  config::HTTP settings;
  settings.Host = "127.0.0.1";
  // Lets the system choose a free port; Port() reads the real one from the listening endpoint.
  settings.Port = 0;
  if (options.tls) {
    // The authority lives only in this block; clients need just its certificate, kept in caPem_.
    veil::testing::TestCA ca;
    caPem_ = ca.certPem();
    auto pair = ca.Issue("localhost");
    settings.SSL.IsEnabled = true;
    if (options.certAsText) {
      settings.SSL.Server.Cert = pair.certPem;
      settings.SSL.Server.PrivateKey = pair.keyPem;
    } else {
      settings.SSL.Server.Cert = veil::testing::WriteTempFile("server.crt", pair.certPem);
      settings.SSL.Server.PrivateKey = veil::testing::WriteTempFile("server.key", pair.keyPem);
    }
  }
  server_ = std::make_unique<Server>(settings, options.limits, *router_);
  server_->Start();
}

TestServer::~TestServer() { server_->Shutdown(std::chrono::seconds(5)); }

unsigned short TestServer::Port() const { return server_->LocalEndpoint().port(); }

}  // namespace veil::http::testing
