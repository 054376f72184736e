#pragma once
// Fakes of the backends the chain talks to, and a router harness that serves
// requests in-process through the real chain.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "cache/cache.h"
#include "config/config.h"
#include "errors/service.h"
#include "http/api.h"
#include "http/middleware/middleware.h"
#include "http/middleware/user_id.h"
#include "http/router.h"
#include "http/router_assembly.h"
#include "logger/logger.h"

namespace veil::http::testing {

// Tokens it knows resolve to user ids; any other token fails like the video API.
struct FakeTokens final : middleware::TokenClient {
  std::map<std::string, std::string> users{{"good", "user-1"}};
  mutable std::vector<std::string> asked;
  boost::asio::awaitable<std::string> GetUserIDByToken(backend::CallContext, std::string token) const override;
};

struct FakeApiVideo final : backend::domain::ApiVideo {
  mutable int instructionCalls = 0;
  mutable bool fail = false;
  boost::asio::awaitable<backend::models::Channel> GetChannel(backend::CallContext, boost::uuids::uuid) const override;
  boost::asio::awaitable<backend::models::Instructions> GetInstructions(backend::CallContext) const override;
  boost::asio::awaitable<backend::models::Record> GetRecord(backend::CallContext, boost::uuids::uuid) const override;
};

struct FakeUsers final : backend::domain::User {
  std::map<std::string, std::string> emails{{"user-1", "ivan@example.com"}};
  boost::asio::awaitable<backend::models::UserAccount> GetUserByID(backend::CallContext, std::string id) const override;
  boost::asio::awaitable<std::map<std::string, backend::models::User>> GetUsersByIDs(
      backend::CallContext, std::vector<std::string>) const override;
};

struct Inspection {
  std::string method, url, clientIP, userName, content;
};

// Records inspections; with `block`, each inspection waits until Release().
struct FakeDlp final : backend::domain::DlpAdapter {
  bool block = false;
  bool fail = false;
  mutable std::vector<Inspection> received;
  mutable std::vector<boost::asio::steady_timer*> waiting;
  mutable int finished = 0;
  boost::asio::awaitable<void> SendTextToInspection(backend::CallContext, std::string method, std::string url,
                                                    std::string clientIP, std::string userName,
                                                    std::string content) const override;
  void Release() const;
};

// The gateway handler: records which operation ran; path "/panic" fails unexpectedly,
// "/fail" fails with a returned error.
struct FakeApi final : Api {
  mutable std::vector<std::string> calls;
  mutable std::vector<std::string> seenUserIDs;
  mutable std::vector<std::string> seenBodies;
  mutable std::vector<std::shared_ptr<const backend::models::Instructions>> seenInstructions;
  mutable bool waiting = false;  // a "/wait" request is waiting for its (long) timer
  boost::asio::awaitable<void> GetSuggestions(Context& context) const override;
  boost::asio::awaitable<void> ProxyHandler(Context& context) const override;
  boost::asio::awaitable<void> SearchChannel(Context& context) const override;
  boost::asio::awaitable<void> SearchRecords(Context& context) const override;
  boost::asio::awaitable<void> Answer(Context& context, std::string operation) const;
};

struct HarnessOptions {
  bool development = false;
  bool dlp = false;
  std::size_t dlpMaxInFlight = middleware::kDefaultDlpMaxInFlight;
  std::size_t dlpMaxInFlightBytes = middleware::kDefaultDlpMaxInFlightBytes;
  std::vector<std::string> corsOrigins;
  // Replaces the fake token look-up (e.g. with the real video-API client).
  std::shared_ptr<const middleware::TokenClient> tokenClient;
};

class Harness {
 public:
  explicit Harness(HarnessOptions options = {});
  ~Harness();

  // Serves one request through the router; pending background work stays pending.
  Response Serve(Request request);
  // Serves `request` and cancels its handling, as a client leaving would, once the
  // handler is waiting (path "/wait").
  Response ServeAndCancel(Request request);
  // Runs everything that is ready (background tasks) without waiting.
  void Drain();
  std::string Log() const { return sink->Text(); }
  std::string Metrics();

  boost::asio::io_context io;
  std::shared_ptr<logger::MemorySink> sink = std::make_shared<logger::MemorySink>();
  logger::Logger logger;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
  std::shared_ptr<FakeApiVideo> apiVideo = std::make_shared<FakeApiVideo>();
  std::shared_ptr<FakeUsers> users = std::make_shared<FakeUsers>();
  std::shared_ptr<FakeDlp> dlp = std::make_shared<FakeDlp>();
  std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
  std::shared_ptr<const errors::Service> errorsService = std::make_shared<errors::Service>(errors::Translator{});
  cache::Cache cache = cache::New(std::chrono::minutes(5), std::chrono::nanoseconds(0));
  std::vector<std::string> panics;
  std::unique_ptr<Router> router;
};

// A request as the server would build it; `target` may hold a query.
Request MakeRequest(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
                    std::string body = {});
// MakeRequest with "Authorization: Bearer good".
Request Authorized(std::string method, std::string target, std::string body = {});

}  // namespace veil::http::testing
