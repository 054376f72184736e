// User identification through the real video-API client against the stand-in video API.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "backend/orvo_video_api.h"
#include "harness.h"
#include "standin.h"

namespace veil::http::testing {
namespace {

TEST(TokenLookupAgainstVideoApi, ResolvedTokensPassAndOthersAre401) {
  standin::VideoApiStandin videoApi;
  videoApi.store().SetToken("tok-1", "user-77");
  config::GRPCClient settings;
  settings.Hosts = {fmt::format("127.0.0.1:{}", videoApi.server().port())};
  settings.ConnectTimeOut = std::chrono::seconds(5);
  Harness h({.tokenClient = middleware::TokenClientFrom(backend::NewClient(settings))});

  struct Case {
    const char* name;
    Request request;
    int status;
  };
  // The token can arrive as an Authorization bearer value, an accessToken query parameter or an
  // accessToken header; the last case sends none.
  const std::vector<Case> cases = {
      {"bearer", MakeRequest("GET", "/v1/x", {{"Authorization", "Bearer tok-1"}}), 200},
      {"query", MakeRequest("POST", "/v2/channels/search?accessToken=tok-1", {}, "{}"), 200},
      {"unknown", MakeRequest("GET", "/v1/x", {{"accessToken", "nope"}}), 401},
      {"none", MakeRequest("GET", "/ping"), 401},
  };
  int calls = 0;
  for (const auto& c : cases) {
    Response r = h.Serve(c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
    // The expected count grows by one per case, from 1 to 4. Using tok-1 twice still costs two
    // lookups, and even the request without a token causes one.
    EXPECT_EQ(videoApi.log().Calls("GetUserIDByToken"), ++calls) << c.name;  // looked up every time
  }
  // Only the two cases answered 200 reach the API, each with the user id stored for tok-1; a
  // rejected request leaves no entry.
  EXPECT_EQ(h.api->calls, (std::vector<std::string>{"ProxyHandler", "SearchChannel"}));
  EXPECT_EQ(h.api->seenUserIDs, (std::vector<std::string>{"user-77", "user-77"}));
  EXPECT_NE(h.Log().find("Token middleware:rpc error: code = Unauthenticated desc = unknown token"), std::string::npos)
      << h.Log();
}

TEST(TokenLookupAgainstVideoApi, UnreachableVideoApiIs401) {
  int port = 0;
  {
    standin::VideoApiStandin gone;
    port = gone.server().port();
  }
  config::GRPCClient settings;
  settings.Hosts = {fmt::format("127.0.0.1:{}", port)};
  settings.ConnectTimeOut = std::chrono::seconds(1);
  settings.RequestTimeOut = std::chrono::seconds(1);
  Harness h({.tokenClient = middleware::TokenClientFrom(backend::NewClient(settings))});
  Response r = h.Serve(MakeRequest("GET", "/v1/x", {{"Authorization", "Bearer tok-1"}}));
  EXPECT_EQ(r.status, 401);
  EXPECT_TRUE(h.api->calls.empty());
  // The text stops before the code, so whichever status the failed call ends with is accepted,
  // unlike the first test, which pins Unauthenticated.
  EXPECT_NE(h.Log().find("Token middleware:rpc error: code = "), std::string::npos);
}

}  // namespace
}  // namespace veil::http::testing
