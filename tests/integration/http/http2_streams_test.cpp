// HTTP/2 streams the server answers before their request is all in, bodies beyond what a
// connection may hold, request trailers and cookie fields.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "h2_frames.h"
#include "test_server.h"

namespace veil::http::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kNoError = 0x0, kRefusedStream = 0x7;

// The error code of the RST_STREAM the server sent on `stream`; -1 when none.
std::int64_t ResetCode(const H2Connection& connection, std::uint32_t stream) {
  for (const auto& frame : connection.Frames()) {
    if (frame.type != kRstStream || frame.stream != stream || frame.payload.size() != 4) continue;
    std::uint32_t code = 0;
    for (unsigned char c : frame.payload) code = (code << 8) | c;
    return code;
  }
  return -1;
}

bool Answered(const H2Connection& connection, std::uint32_t stream) {
  for (const auto& frame : connection.Frames()) {
    if (frame.type == kHeaders && frame.stream == stream) return true;
  }
  return false;
}

std::string Body(const H2Connection& connection, std::uint32_t stream) {
  std::string body;
  for (const auto& frame : connection.Frames()) {
    if (frame.type == kData && frame.stream == stream) body += frame.payload;
  }
  return body;
}

TEST(Http2Streams, AnAnswerBeforeTheBodyIsAllInEndsItsStreamAndTheConnectionServesOn) {
  TestServerOptions options;
  options.tls = true;
  options.limits.MaxBodyBytes = 16;
  options.limits.WriteTimeout = 300ms;
  TestServer server(options);
  H2Connection connection(server.Port());
  // A body over the limit, and the client goes on as if it had not seen the 413.
  connection.Send(kPreface + Settings({}) + Frame(kHeaders, kEndHeaders, 1, Request("POST", "/big")) +
                  Frame(kData, 0, 1, std::string(20, 'b')));
  // Well past the write limit, the connection still serves.
  std::this_thread::sleep_for(1s);
  connection.Send(Frame(kHeaders, kEndStream | kEndHeaders, 3, Request("GET", "/after")));
  EXPECT_FALSE(connection.ClosedWithin(1s)) << connection.Received();
  EXPECT_TRUE(Answered(connection, 1));
  EXPECT_EQ(ResetCode(connection, 1), kNoError) << "the stream must end, so that the client stops sending";
  EXPECT_TRUE(Answered(connection, 3)) << connection.Received();
}

TEST(Http2Streams, BodiesBeyondWhatAConnectionMayHoldAreRefusedUnprocessed) {
  TestServerOptions options;
  options.tls = true;
  options.limits.MaxBodyBytes = 100;
  TestServer server(options);
  H2Connection connection(server.Port());
  // Two bodies, each within the limit, together beyond it: the second is refused; the
  // first, finished, is served.
  connection.Send(kPreface + Settings({}) + Frame(kHeaders, kEndHeaders, 1, Request("POST", "/one")) +
                  Frame(kData, 0, 1, std::string(60, 'a')) + Frame(kHeaders, kEndHeaders, 3, Request("POST", "/two")) +
                  Frame(kData, 0, 3, std::string(60, 'b')) + Frame(kData, kEndStream, 1, "!"));
  // Once the first is answered, its body no longer counts.
  std::this_thread::sleep_for(500ms);
  connection.Send(Frame(kHeaders, kEndHeaders, 5, Request("POST", "/three")) +
                  Frame(kData, kEndStream, 5, std::string(90, 'c')));
  EXPECT_FALSE(connection.ClosedWithin(1s)) << connection.Received();
  EXPECT_EQ(ResetCode(connection, 3), kRefusedStream) << connection.Received();
  EXPECT_FALSE(Answered(connection, 3));
  EXPECT_NE(Body(connection, 1).find("\"body\":\"" + std::string(60, 'a') + "!\""), std::string::npos)
      << connection.Received();
  EXPECT_NE(Body(connection, 5).find(std::string(90, 'c')), std::string::npos) << connection.Received();
}

// Header blocks count against the connection as bodies do: one largest block at a time,
// however few bytes the compression table lets a client send for them.
TEST(Http2Streams, HeaderBlocksBeyondWhatAConnectionMayHoldAreRefusedUnprocessed) {
  TestServerOptions options;
  options.tls = true;
  options.limits.MaxHeaderBytes = 400;  // one block of about 320 counted bytes fits, two do not
  TestServer server(options);
  H2Connection connection(server.Port());
  const std::pair<std::string, std::string> pad{"x-pad", std::string(100, 'p')};
  connection.Send(kPreface + Settings({}) + Frame(kHeaders, kEndHeaders, 1, Request("POST", "/one", {pad})) +
                  Frame(kHeaders, kEndHeaders, 3, Request("POST", "/two", {pad})) + Frame(kData, kEndStream, 1, "!"));
  // Once the first is answered, its block no longer counts.
  std::this_thread::sleep_for(500ms);
  connection.Send(Frame(kHeaders, kEndStream | kEndHeaders, 5, Request("GET", "/three", {pad})));
  EXPECT_FALSE(connection.ClosedWithin(1s)) << connection.Received();
  EXPECT_EQ(ResetCode(connection, 3), kRefusedStream) << connection.Received();
  EXPECT_FALSE(Answered(connection, 3));
  EXPECT_NE(Body(connection, 1).find("\"body\":\"!\""), std::string::npos) << connection.Received();
  EXPECT_TRUE(Answered(connection, 5)) << connection.Received();
  EXPECT_NE(Body(connection, 5).find("/three"), std::string::npos) << connection.Received();
}

// Idle time runs from the last request's end: PINGs alone do not hold a connection open.
TEST(Http2Streams, FramesOtherThanRequestsDoNotKeepAnIdleConnectionOpen) {
  TestServerOptions options;
  options.tls = true;
  options.limits.IdleTimeout = 300ms;
  TestServer server(options);
  H2Connection connection(server.Port());
  connection.Send(kPreface + Settings({}) + Frame(kHeaders, kEndStream | kEndHeaders, 1, Request("GET", "/one")));
  const std::string ping = Frame(0x6, 0, 0, std::string(8, 'p'));
  // A PING every 100 ms for a second and a half; the server closes the connection along the way.
  try {
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(100ms);
      connection.Send(ping);
    }
  } catch (const std::exception&) {
    // written after the server closed: what this test expects
  }
  EXPECT_TRUE(connection.ClosedWithin(50ms)) << "still open after 1.5 s of PINGs with a 300 ms idle limit";
  EXPECT_TRUE(Answered(connection, 1)) << connection.Received();
}

// A header block in many CONTINUATION frames gets its answer up to the limit, and 431
// beyond it, rather than a connection torn down by the HTTP/2 library's own bound.
TEST(Http2Streams, LargeHeaderBlocksAreAnsweredUpToTheLimitAnd431Beyond) {
  TestServerOptions options;
  options.tls = true;
  options.limits.MaxHeaderBytes = 1 << 20;
  TestServer server(options);
  struct Case {
    std::size_t fields;  // of about 140 counted bytes each
    bool refused;
  } cases[] = {{2000, false}, {8000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    std::vector<std::pair<std::string, std::string>> extra;
    for (std::size_t i = 0; i < c.fields; ++i) extra.emplace_back(fmt::format("x-f{:05}", i), std::string(100, 'v'));
    const std::string block = Request("GET", "/large", extra);
    std::string frames;
    constexpr std::size_t kFrame = 16000;
    for (std::size_t at = 0; at < block.size(); at += kFrame) {
      const bool first = at == 0, last = at + kFrame >= block.size();
      frames += Frame(first ? kHeaders : 0x9, (first ? kEndStream : 0) | (last ? kEndHeaders : 0), 1,
                      block.substr(at, kFrame));
    }
    H2Connection connection(server.Port());
    connection.Send(kPreface + Settings({}) + frames);
    connection.ClosedWithin(1s);
    ASSERT_TRUE(Answered(connection, 1)) << block.size() << " bytes: " << connection.Received().size();
    EXPECT_EQ(Body(connection, 1).find("431 Request Header Fields Too Large") != std::string::npos, c.refused)
        << Body(connection, 1).substr(0, 200);
  }
}

TEST(Http2Streams, ATrailerIsNoRequestHeader) {
  TestServerOptions options;
  options.tls = true;
  TestServer server(options);
  H2Connection connection(server.Port());
  connection.Send(kPreface + Settings({}) + Frame(kHeaders, kEndHeaders, 1, Request("POST", "/x")) +
                  Frame(kData, 0, 1, "z") +
                  Frame(kHeaders, kEndStream | kEndHeaders, 1, HeaderBlock({{"x-forwarded-for", "6.6.6.6"}})));
  EXPECT_FALSE(connection.ClosedWithin(1s)) << connection.Received();
  const std::string body = Body(connection, 1);
  EXPECT_NE(body.find("\"ip\":\"127.0.0.1\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"body\":\"z\""), std::string::npos) << body;
}

TEST(Http2Streams, CookieFieldsArriveAsOneCookieHeader) {
  // Browsers send each cookie as a field of its own over HTTP/2; an HTTP/1.1 request (the
  // one to the video API) may carry only one Cookie header.
  TestServerOptions options;
  options.tls = true;
  TestServer server(options);
  H2Connection connection(server.Port());
  connection.Send(kPreface + Settings({}) +
                  Frame(kHeaders, kEndStream | kEndHeaders, 1,
                        Request("GET", "/x", {{"cookie", "a=1"}, {"x-other", "o"}, {"cookie", "b=2"}})) +
                  Frame(kHeaders, kEndStream | kEndHeaders, 3, Request("GET", "/y", {{"cookie", "c=3"}})));
  EXPECT_FALSE(connection.ClosedWithin(1s)) << connection.Received();
  EXPECT_NE(Body(connection, 1).find(R"("cookies":["a=1; b=2"])"), std::string::npos) << Body(connection, 1);
  EXPECT_NE(Body(connection, 3).find(R"("cookies":["c=3"])"), std::string::npos) << Body(connection, 3);
}

}  // namespace
}  // namespace veil::http::testing
