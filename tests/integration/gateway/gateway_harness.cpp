#include "gateway_harness.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "backend/adapters/api_video/api_video.h"
#include "backend/domain/api_video/interactor.h"
#include "config/api_video_address.h"
#include "encryption/cipher.h"
#include "errors/service.h"
#include "gateway_instructions.h"
#include "http/target.h"
#include "httpclient/http_client.h"
#include "pg_environment.h"

namespace veil::gateway::testing {
namespace {

// Stands in for the middlewares that run before the handlers: the caller's token and
// the current instruction set.
class RequestValuesMiddleware final : public http::Middleware {
 public:
  // Takes the shared slot, not the set inside it, so a set stored later by UseInstructions is what
  // the next request gets.
  explicit RequestValuesMiddleware(std::shared_ptr<std::shared_ptr<const backend::models::Instructions>> instructions)
      : instructions_(std::move(instructions)) {}

  boost::asio::awaitable<void> Handle(http::Context& context, http::Next next) const override {
    context.Values().Set("AccessToken", std::string(kToken));
    context.RequestValues().Set("instructions", *instructions_);
    co_await next();
  }

 private:
  std::shared_ptr<std::shared_ptr<const backend::models::Instructions>> instructions_;
};

// Runs `task` on the loop's thread and waits for its result.
template <typename T>
T RunOn(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  // get() blocks the caller and rethrows an exception that left the coroutine. Calling this on the
  // loop's own thread would deadlock, since that thread would wait for work only it can run.
  return boost::asio::co_spawn(io, std::move(task), boost::asio::use_future).get();
}

}  // namespace

// A body that is not JSON records a test failure but does not stop the test; the caller then gets
// a JSON null.
boost::json::value Reply::json() const {
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  EXPECT_FALSE(ec) << "not JSON: " << body;
  return value;
}

Gateway::Gateway()
    : connection_(standin::testing::FreshDatabase()),
      http_(std::make_unique<standin::VideoApiHttpStandin>(connection_)),
      grpc_(std::make_unique<standin::VideoApiStandin>()),
      db_(std::make_unique<standin::PgConnection>(connection_)),
      sink_(std::make_shared<logger::MemorySink>()),
      instructions_(std::make_shared<std::shared_ptr<const backend::models::Instructions>>()) {
  // work_ keeps run() from returning while the loop is idle. The thread has to start here because
  // fetching the instructions below already waits on the loop.
  runner_ = std::thread([this] { io_.run(); });
  logger::Config logConfig;
  logConfig.Level = "debug";
  logConfig.Encoding = "json";
  const logger::Logger log = logger::NewLogger(logConfig, sink_);
  auto errorsService = std::make_shared<const errors::Service>(errors::Translator());
  // The adapter, the handler and, through cipher(), the tests all use this one object, so they
  // work with the same keys.
  cipher_ = encryption::New(log, errorsService, "gateway-test-key", "0123456789abcdef", kOrganization,
                            "pepper-of-forty-characters-0123456789abc");

  config::GRPCClient grpcSettings;
  grpcSettings.Hosts = {"localhost:" + std::to_string(grpc_->server().port())};
  grpcSettings.ConnectTimeOut = std::chrono::seconds(5);
  auto adapter = backend::adapters::api_video::NewClient(grpcSettings, log, cipher_);
  auto interactor = backend::domain::api_video::New(log, adapter);

  // The stand-in's instruction set, fetched as the instructions middleware does.
  grpc_->store().SetInstructions(standin::VideoApiGatewayInstructions());
  *instructions_ = std::make_shared<const backend::models::Instructions>(
      RunOn(io_, interactor->GetInstructions(backend::CallContext{})));

  // A path in the configured address must not reach the video API.
  config::SetApiVideoBaseAddress(http_->BaseURL() + "/api");
  // The outbound transport is built on io_, the same loop that serves the requests.
  handler_ = NewHandler(log, errorsService, cipher_, interactor,
                        std::make_shared<const httpclient::HTTPClientConfig>(), kOrganization,
                        httpclient::NewTransport(io_));

  router_ = std::make_unique<http::Router>(false);
  router_->Use(std::make_shared<RequestValuesMiddleware>(instructions_));
  // The routes capture a copy of the shared pointer, not `this`, so the router is a co-owner of
  // the handler until it is destroyed.
  const auto handler = handler_;
  router_->Add("POST", "/v1/search/suggestions", [handler](http::Context& c) { return handler->GetSuggestions(c); });
  router_->Add("POST", "/v2/channels/search", [handler](http::Context& c) { return handler->SearchChannel(c); });
  router_->Add("POST", "/v3/channels/records/search", [handler](http::Context& c) { return handler->SearchRecords(c); });
  router_->Any("*", [handler](http::Context& c) { return handler->ProxyHandler(c); });
}

// The order matters: the routes hold copies of the handler, so the router goes first and resetting
// handler_ then drops the Gateway's remaining reference while the loop still exists. stop() ends
// run() without waiting for pending work, and the join must come before io_ and the thread object
// are destroyed.
Gateway::~Gateway() {
  router_.reset();
  handler_.reset();  // the last owner of the outbound transport
  work_.reset();
  io_.stop();
  runner_.join();
}

// Replaces the pointer in the shared slot without a lock. Call it from the thread that calls Send:
// Send returns only after the response is ready, so the two cannot overlap there.
void Gateway::UseInstructions(backend::models::Instructions instructions) {
  *instructions_ = std::make_shared<const backend::models::Instructions>(std::move(instructions));
}

// Fills in by hand what a server would have parsed from the wire, since the router is called
// directly. A target that does not parse fails the test, but the request is still served with path
// and query left at their defaults.
Reply Gateway::Send(const Call& call) {
  http::Request request;
  request.method = call.method;
  request.target = call.target;
  const auto target = http::ParseTarget(call.target);
  EXPECT_TRUE(target) << call.target;
  if (target) {
    request.path = target->path;
    request.rawQuery = target->rawQuery;
    request.query = http::QueryParams::Parse(target->rawQuery);
  }
  for (const auto& [name, value] : call.headers) request.headers.Add(name, value);
  // A body of "{}" gives a Content-Length header of 2 and the same contentLength. An empty body
  // sets the length to 0 and adds no header. Callers should not pass Content-Length themselves, as
  // it would be added besides this one.
  if (!call.body.empty()) {
    request.headers.Add("Content-Length", std::to_string(call.body.size()));
    request.contentLength = call.body.size();
  } else {
    request.contentLength = 0;
  }
  request.body = call.body;
  request.proto = "HTTP/1.1";
  request.host = "gateway.test";
  http::Response response = RunOn(io_, router_->Serve(std::move(request), io_.get_executor()));
  return {response.status, response.body, response.headers};
}

Reply Gateway::PostJSON(const std::string& target, const boost::json::value& body) {
  return Send({"POST", target, boost::json::serialize(body), {{"Content-Type", "application/json"}}});
}

// Copies the row as it is now, and only its id, name and description; after a later change to the
// row it has to be called again. A missing row fails the test and leaves this method, but the
// calling test goes on unless it checks for the failure.
void Gateway::MirrorChannel(const std::string& id) {
  const auto row = http_->store().GetChannel(id);
  ASSERT_TRUE(row) << id;
  api_video::GetChannelResponse channel;
  channel.set_channel_id(row->id);
  channel.set_name(row->name);
  channel.set_description(row->description);
  grpc_->store().PutChannel(channel);
}

// Works like MirrorChannel, with the same three fields, so the record must be in the database
// before the call.
void Gateway::MirrorRecord(const std::string& id) {
  const auto row = http_->store().GetRecord(id);
  ASSERT_TRUE(row) << id;
  api_video::GetRecordResponse record;
  record.set_record_id(row->id);
  record.set_name(row->name);
  record.set_description(row->description);
  grpc_->store().PutRecord(record);
}

}  // namespace veil::gateway::testing
