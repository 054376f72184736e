// HTTP/2 peers that open a stream and then stall.

#include <chrono>

#include <gtest/gtest.h>

#include "h2_frames.h"
#include "test_server.h"

namespace veil::http::testing {
namespace {

using namespace std::chrono_literals;

TEST(Http2Deadlines, AStreamThePeerNeverCompletesEndsTheConnectionAtTheLimitOfItsStep) {
  struct Case {
    std::string name;
    std::string frames;
    std::chrono::nanoseconds ServerLimits::*limit;
  } cases[] = {
      {"a header block never finished", Settings({}) + Frame(kHeaders, kEndStream, 1, Request("GET", "/one")),
       &ServerLimits::ReadHeaderTimeout},
      {"a body announced and never sent",
       Settings({}) + Frame(kHeaders, kEndHeaders, 1, Request("POST", "/two", {{"content-length", "10"}})),
       &ServerLimits::ReadBodyTimeout},
      {"an answer the peer never opens its window for",
       Settings({{kInitialWindowSize, 0}}) + Frame(kHeaders, kEndStream | kEndHeaders, 1, Request("GET", "/three")),
       &ServerLimits::WriteTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServerOptions options;
    options.tls = true;
    options.limits.*c.limit = 300ms;
    TestServer server(options);
    H2Connection connection(server.Port());
    connection.Send(kPreface + c.frames);
    EXPECT_TRUE(connection.ClosedWithin(10s)) << connection.Received();
  }
}

TEST(Http2Deadlines, APeerThatCompletesItsStreamsInTimeIsServedOn) {
  // The limits of one step do not cut a stream that is past it, nor the idle connection.
  TestServerOptions options;
  options.tls = true;
  options.limits.ReadHeaderTimeout = 300ms;
  options.limits.ReadBodyTimeout = 300ms;
  options.limits.WriteTimeout = 300ms;
  TestServer server(options);
  H2Connection connection(server.Port());
  connection.Send(kPreface + Settings({}) +
                  Frame(kHeaders, kEndHeaders, 1, Request("POST", "/two", {{"content-length", "2"}})) +
                  Frame(kData, kEndStream, 1, "hi") + Frame(kHeaders, kEndStream | kEndHeaders, 3, Request("GET", "/one")));
  EXPECT_FALSE(connection.ClosedWithin(1500ms)) << connection.Received();
}

}  // namespace
}  // namespace veil::http::testing
