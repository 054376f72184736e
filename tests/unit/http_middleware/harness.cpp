/*
 * Runs requests through the real router and middleware in-process, with fakes standing in for the
 * backends. Harness wires the fakes into a Router, and Serve spawns the request on the harness's
 * io_context and turns that loop on the calling thread until a response is there. The fakes note
 * what they were asked in mutable members, which a test reads afterwards. Work spawned on io
 * advances only while something runs that loop, so call Drain before checking what background
 * tasks did.
 */
#include "harness.h"

#include <stdexcept>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "common/error.h"
#include "http/middleware/instructions.h"
#include "http/target.h"

namespace veil::http::testing {

boost::asio::awaitable<std::string> FakeTokens::GetUserIDByToken(backend::CallContext, std::string token) const {
  // Logged before the look-up, so refused tokens show up in `asked` too.
  asked.push_back(token);
  auto it = users.find(token);
  if (it == users.end()) throw veil::Error("rpc error: code = Unauthenticated desc = unknown token");
  co_return it->second;
}

boost::asio::awaitable<backend::models::Channel> FakeApiVideo::GetChannel(backend::CallContext,
                                                                         boost::uuids::uuid) const {
  throw veil::Error("not used");
  // Unreachable, but it makes the function a coroutine, so the error surfaces when the result is
  // awaited and not at the call.
  co_return backend::models::Channel{};
}

boost::asio::awaitable<backend::models::Instructions> FakeApiVideo::GetInstructions(backend::CallContext) const {
  // Counts attempts, including those that then throw because `fail` is set.
  ++instructionCalls;
  if (fail) throw veil::Error("rpc error: code = Unavailable desc = down");
  backend::models::Instructions set;
  set["POST /v1/records"].Request = {"name"};
  co_return set;
}

boost::asio::awaitable<backend::models::Record> FakeApiVideo::GetRecord(backend::CallContext,
                                                                       boost::uuids::uuid) const {
  throw veil::Error("not used");
  co_return backend::models::Record{};
}

boost::asio::awaitable<backend::models::UserAccount> FakeUsers::GetUserByID(backend::CallContext,
                                                                           std::string id) const {
  auto it = emails.find(id);
  if (it == emails.end()) throw veil::Error("rpc error: code = NotFound desc = no user");
  backend::models::UserAccount account;
  auto user = std::make_shared<backend::models::User>();
  user->ID = id;
  user->Email = it->second;
  // User and Organization are both non-null on success, the latter default-constructed, so callers
  // may dereference either.
  account.User = user;
  account.Organization = std::make_shared<backend::models::Organization>();
  co_return account;
}

boost::asio::awaitable<std::map<std::string, backend::models::User>> FakeUsers::GetUsersByIDs(
    backend::CallContext, std::vector<std::string>) const {
  co_return std::map<std::string, backend::models::User>{};
}

boost::asio::awaitable<void> FakeDlp::SendTextToInspection(backend::CallContext, std::string method, std::string url,
                                                           std::string clientIP, std::string userName,
                                                           std::string content) const {
  // Recorded before the gate, so a test can see an inspection that has started while `finished`
  // still excludes it.
  received.push_back(Inspection{method, url, clientIP, userName, content});
  if (block) {
    boost::asio::steady_timer gate(co_await boost::asio::this_coro::executor,
                                   boost::asio::steady_timer::time_point::max());
    // The gate lives in this coroutine's frame. The raw pointer stays valid while the coroutine is
    // suspended below, and Release must drop it before the coroutine resumes.
    waiting.push_back(&gate);
    boost::system::error_code ignored;
    // The expiry is the maximum time point, so only a cancel ends this wait. redirect_error turns
    // the resulting abort into an ignored code, and the inspection carries on normally.
    co_await gate.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
  // Incremented before the `fail` check, so failed inspections count as finished as well.
  ++finished;
  if (fail) throw veil::Error("rpc error: code = Unavailable desc = dlp down");
}

void FakeDlp::Release() const {
  // cancel() only queues the resumption, so no gate is destroyed during this loop and the list is
  // cleared before any coroutine runs on. The inspections finish once io is run again.
  for (auto* gate : waiting) gate->cancel();
  waiting.clear();
}

boost::asio::awaitable<void> FakeApi::GetSuggestions(Context& context) const {
  // An Asio awaitable starts lazily: nothing in Answer runs, or is recorded, until the co_await.
  auto op = Answer(context, "GetSuggestions");
  co_await std::move(op);
}
boost::asio::awaitable<void> FakeApi::ProxyHandler(Context& context) const {
  auto op = Answer(context, "ProxyHandler");
  co_await std::move(op);
}
boost::asio::awaitable<void> FakeApi::SearchChannel(Context& context) const {
  auto op = Answer(context, "SearchChannel");
  co_await std::move(op);
}
boost::asio::awaitable<void> FakeApi::SearchRecords(Context& context) const {
  auto op = Answer(context, "SearchRecords");
  co_await std::move(op);
}

boost::asio::awaitable<void> FakeApi::Answer(Context& context, std::string operation) const {
  // All recording comes before the path checks, so "/panic", "/wait" and "/fail" requests leave
  // entries too. The four vectors grow together: index i in each describes the same request.
  calls.push_back(operation);
  const std::string* userID = context.Values().Get<std::string>("UserID");
  seenUserIDs.push_back(userID ? *userID : "<unset>");
  seenBodies.push_back(context.request().body);
  seenInstructions.push_back(middleware::RequestInstructions(context));
  if (context.request().path == "/panic") throw std::logic_error("broken invariant");
  if (context.request().path == "/wait") {
    boost::asio::steady_timer timer(context.executor(), std::chrono::seconds(30));
    // Set just before suspending. ServeAndCancel polls it between handlers, so by the time it sees
    // true the timer wait is already pending and can be cancelled.
    waiting = true;
    co_await timer.async_wait(boost::asio::use_awaitable);  // throws when cancelled
  }
  if (context.request().path == "/fail") throw veil::Error("backend said no");
  context.JSON(200, boost::json::object{{"operation", operation}, {"body", context.request().body}});
  co_return;
}

Harness::Harness(HarnessOptions options) {
  logger::Config config;
  config.Level = "info";
  config.Encoding = "json";
  logger = logger::NewLogger(config, sink);

  config::Config gateway = config::New();
  gateway.Application.DlpEnabled = options.dlp;
  gateway.Common.Listen.HTTP.Security.CorsAllowOrigin = options.corsOrigins;
  auto record = middleware::NewMiddleware(errorsService, logger, users, dlp, gateway, cache, apiVideo);
  // The limits must be set before `record` is passed to NewRouter below.
  record.dlpMaxInFlight = options.dlpMaxInFlight;
  record.dlpMaxInFlightBytes = options.dlpMaxInFlightBytes;
  RouterOptions routerOptions;
  // Captures `this`, so panic lines land in this harness's `panics`; the harness has to outlive
  // the router's use of the callback.
  routerOptions.panicWriter = [this](std::string_view line) { panics.emplace_back(line); };
  std::shared_ptr<const middleware::TokenClient> tokenClient = options.tokenClient;
  if (!tokenClient) tokenClient = tokens;
  router = std::make_unique<Router>(NewRouter(logger, options.development, "", api, tokenClient, errorsService, record,
                                              gateway, std::move(routerOptions)));
}

Harness::~Harness() {
  // Gates never expire by themselves, so run() below would not return while one was pending.
  // Finishing the work here, in the destructor body, lets it use the fakes and router while they
  // still exist; io is declared first and so destroyed last.
  dlp->Release();
  io.restart();
  io.run();
}

Response Harness::Serve(Request request) {
  std::optional<Response> answer;
  boost::asio::co_spawn(io, router->Serve(std::move(request), io.get_executor()),
                        [&answer](std::exception_ptr failure, Response response) {
                          // Rethrowing inside a completion handler sends the exception out through
                          // run_one, so it reaches the caller of Serve.
                          if (failure) std::rethrow_exception(failure);
                          answer = std::move(response);
                        });
  // A loop that ran out of work is stopped, and run_one would return 0 at once without this
  // restart.
  io.restart();
  // Stops at the answer instead of running io dry, which leaves blocked inspections pending. A
  // return of 0 means no work is left, so the response can no longer arrive.
  while (!answer && io.run_one() > 0) {
  }
  if (!answer) throw std::logic_error("the request never completed");
  return std::move(*answer);
}

Response Harness::ServeAndCancel(Request request) {
  std::optional<Response> answer;
  // Declared ahead of the spawn and kept until the answer arrives, as the slot bound to the
  // handler refers to it.
  boost::asio::cancellation_signal cancel;
  boost::asio::co_spawn(io, router->Serve(std::move(request), io.get_executor()),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&answer](std::exception_ptr failure,
                                                                                     Response response) {
                          if (failure) std::rethrow_exception(failure);
                          answer = std::move(response);
                        }));
  io.restart();
  while (!api->waiting && io.run_one() > 0) {
  }
  if (!api->waiting) throw std::logic_error("the request never reached its handler");
  // Terminal is the cancellation type that a co_spawned coroutine reacts to by default.
  cancel.emit(boost::asio::cancellation_type::terminal);
  while (!answer && io.run_one() > 0) {
  }
  if (!answer) throw std::logic_error("the request never completed");
  return std::move(*answer);
}

void Harness::Drain() {
  io.restart();
  // poll also runs handlers that become ready along the way, yet never blocks, so a closed gate
  // stays closed.
  io.poll();
}

// Goes through Serve, so ready background handlers may advance during the fetch.
std::string Harness::Metrics() { return Serve(Authorized("GET", "/metrics")).body; }

Request MakeRequest(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers,
                    std::string body) {
  Request request;
  request.method = std::move(method);
  // Parsed before `target` is moved into the request; likewise contentLength is read before the
  // body is moved.
  auto parsed = ParseTarget(target);
  if (!parsed) throw std::invalid_argument("bad target " + target);
  request.target = std::move(target);
  request.path = parsed->path;
  request.rawQuery = parsed->rawQuery;
  request.query = QueryParams::Parse(parsed->rawQuery);
  request.host = "gw.example:8080";
  request.proto = "HTTP/1.1";
  request.remote = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("10.1.2.3"), 40000);
  for (auto& [name, value] : headers) request.headers.Add(name, value);
  request.contentLength = body.size();
  request.body = std::move(body);
  return request;
}

Request Authorized(std::string method, std::string target, std::string body) {
  // "good" is the token FakeTokens maps to "user-1" by default.
  return MakeRequest(std::move(method), std::move(target), {{"Authorization", "Bearer good"}}, std::move(body));
}

}  // namespace veil::http::testing
