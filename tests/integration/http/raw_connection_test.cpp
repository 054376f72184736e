// HTTP/1.1 framing over a raw socket: what a well-behaved client library never sends.

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "curl_client.h"
#include "test_server.h"

namespace veil::http::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

tcp::socket Connect(asio::io_context& io, unsigned short port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

// Sends `text` and reads until the server closes the connection.
std::string Exchange(unsigned short port, const std::string& text) {
  // A context and a connection of its own for each call, so what the server does to one exchange
  // cannot spill into the next.
  asio::io_context io;
  tcp::socket socket = Connect(io, port);
  asio::write(socket, asio::buffer(text));
  std::string answer;
  boost::system::error_code ec;
  // With no size to reach, this read ends only on an error, normally the server's close. A request
  // passed in must therefore bring that close about: by being refused, by sending Connection:
  // close, or by being plain HTTP/1.0. Otherwise the call waits until some server limit ends the
  // connection.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  // A reset counts as a close too: a TCP stack may send one instead of an orderly end when the
  // server closes with input still unread, as can happen after a refusal.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  return answer;
}

TEST(RawConnection, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  // One server takes all the cases in turn, so each refusal also shows that it left the server
  // able to answer the next. The size cases rely on its default limits: a field of 6000 bytes, a
  // declared body of 5000 and a chunked one of 2048 (800 in hexadecimal) must all be beyond them.
  TestServer server;
  struct Case {
    // `wantStart` holds version and status together, since the answer repeats the request's
    // version: the HTTP/1.0 case wants "HTTP/1.0 400".
    std::string name, request, wantStart;
  } cases[] = {
      {"length and chunked", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"chunked and length", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"differing lengths", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "HTTP/1.1 400"},
      {"length list", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3, 4\r\n\r\nabcd", "HTTP/1.1 400"},
      {"length not a number", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3x\r\n\r\nabc", "HTTP/1.1 400"},
      // Only the one coding "chunked" is taken; another would reach the handlers still applied.
      {"encoding other than chunked", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nabc",
       "HTTP/1.1 501"},
      {"another encoding before chunked",
       "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 501"},
      {"HTTP/1.0 with a transfer coding",
       "POST /x HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
       "GET /second HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.0 400"},
      {"chunked twice", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"no host", "GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"two hosts", "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400"},
      {"bad chunk size", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"bad target escape", "GET /a%zz HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400"},
      {"fragment in the target", "POST /v1/items#x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400"},
      {"header block too large", "GET /x HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(6000, 'h') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"declared body too large", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n", "HTTP/1.1 413"},
      // A chunk-size line or a trailer field that never ends is not held on for ever.
      {"chunk-size line without end", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" +
                                          std::string(200000, 'a'),
       "HTTP/1.1 400"},
      {"trailer field without end",
       "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\nX-T: " +
           std::string(200000, 't'),
       "HTTP/1.1 400"},
      {"chunked body too large",
       "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'c') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = Exchange(server.Port(), c.request);
    EXPECT_TRUE(answer.starts_with(c.wantStart)) << answer;
    // HTTP/1.0 closes without saying so.
    if (c.wantStart.starts_with("HTTP/1.1")) {
      // The header tells the client that the connection is over, so it will not reuse it after a
      // request whose end the two sides might see in different places.
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    }
    // This matters most for the case with GET /second behind the refused request: had the server
    // read on, that request would have brought a 200 into the same answer. The search below starts
    // at offset 1 to step over the answer's own status line at offset 0.
    EXPECT_EQ(answer.find(" 200 "), std::string::npos) << answer;  // nothing after it was served
    // Exactly one answer: nothing after the refused request was served.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
  }
}

TEST(RawConnection, UnambiguousFramingIsServed) {
  // Each case asks for the close or speaks HTTP/1.0, because Exchange returns only once the
  // connection is closed.
  TestServer server;
  struct Case {
    // `wantBodyPart` is a piece of the JSON in which the test server describes the request it saw.
    // A chunked body is joined before it gets there, so chunks of 3 and 2 bytes give "abcde", with
    // a length of -1 as none was declared.
    std::string name, request, wantBodyPart;
  } cases[] = {
      {"repeated equal length", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
       "\"body\":\"abc\""},
      {"chunked body", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "\"body\":\"abcde\",\"cookies\":[],\"host\":\"a\",\"ip\":\"127.0.0.1\",\"length\":-1"},
      {"HTTP/1.0 closes by default", "GET /old HTTP/1.0\r\nHost: a\r\n\r\n", "\"proto\":\"HTTP/1.0\""},
      {"HTTP/1.0 without a host", "GET /old HTTP/1.0\r\n\r\n", "\"proto\":\"HTTP/1.0\""},
      {"chunked in capitals", "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: CHUNKED\r\nConnection: close\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       "\"body\":\"z\""},
      // A trailer field is not a request header: it neither names the client nor passes as credentials.
      {"a trailer is no header",
       "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1\r\nz\r\n0\r\n"
       "X-Forwarded-For: 6.6.6.6\r\n\r\n",
       "\"ip\":\"127.0.0.1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = Exchange(server.Port(), c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.")) << answer;
    // Looked for anywhere rather than at the start, as the version in front of it is 1.0 or 1.1
    // depending on the case.
    EXPECT_NE(answer.find(" 200 OK"), std::string::npos) << answer;
    EXPECT_NE(answer.find(c.wantBodyPart), std::string::npos) << answer;
  }
}

TEST(RawConnection, AClientExpectingContinueIsToldToGoOn) {
  TestServer server;
  // Both spellings must work: the expectation's value is compared without regard to case.
  for (const std::string expect : {"100-continue", "100-Continue"}) {
    SCOPED_TRACE(expect);
    const std::string answer = Exchange(server.Port(), "POST /x HTTP/1.1\r\nHost: a\r\nExpect: " + expect +
                                                           "\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    // The body is sent along with the head, so the interim answer is due even when the client did
    // not wait for it. It has no header fields, just its status line and a blank line, and the
    // final answer follows directly.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK")) << answer;
    EXPECT_NE(answer.find("\"body\":\"abc\""), std::string::npos) << answer;
  }
  // An HTTP/1.0 client does not know the interim answer.
  const std::string old = Exchange(server.Port(), "POST /x HTTP/1.0\r\nHost: a\r\nExpect: 100-continue\r\n"
                                                  "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(old.find("100 Continue"), std::string::npos) << old;
  EXPECT_NE(old.find(" 200 OK"), std::string::npos) << old;
  // Without the expectation, no interim answer.
  const std::string plain =
      Exchange(server.Port(), "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  // Matching from the first byte is what proves that no 100 came before the 200.
  EXPECT_TRUE(plain.starts_with("HTTP/1.1 200 OK")) << plain;
}

TEST(RawConnection, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server;
  // All three requests go out in one write, and only the last asks for the close; the first two
  // must leave the connection open and the bytes behind them unharmed.
  std::string answer = Exchange(server.Port(),
                                "GET /one HTTP/1.1\r\nHost: a\r\n\r\n"
                                "POST /two HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nhi"
                                "GET /three HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  // The echoed paths mark where each answer lies in the byte stream, so comparing their offsets
  // compares the order of the answers.
  auto one = answer.find("\"path\":\"/one\"");
  auto two = answer.find("\"path\":\"/two\"");
  auto three = answer.find("\"path\":\"/three\"");
  // These stop the test when a path is missing: npos is the largest value of its type, so a lost
  // third answer would otherwise pass as coming after the second.
  ASSERT_NE(one, std::string::npos) << answer;
  ASSERT_NE(two, std::string::npos) << answer;
  ASSERT_NE(three, std::string::npos) << answer;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_NE(answer.find("\"body\":\"hi\""), std::string::npos);
  // A line end or two in front of a request, as some clients send after a body, is skipped.
  const std::string extra = Exchange(server.Port(),
                                     "\r\nPOST /two HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nhi\r\n"
                                     "GET /three HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_NE(extra.find("\"path\":\"/two\""), std::string::npos) << extra;
  EXPECT_NE(extra.find("\"path\":\"/three\""), std::string::npos) << extra;
  // The length of 2 ends the body at "hi", so the line end after it belongs to no request; taken
  // for a request line, it would be answered with 400.
  EXPECT_EQ(extra.find(" 400 "), std::string::npos) << extra;
}

// A request that arrives in pieces is served whole: what came first is parsed from the
// buffer, and reading goes on from where that stopped.
TEST(RawConnection, ARequestArrivingInPiecesIsServedWhole) {
  TestServer server;
  const std::string sized =
      "POST /pieces HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world";
  const std::string chunked =
      "POST /pieces HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n";
  const std::string empty =
      "POST /pieces HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n";
  // Offset of the first body byte: the 4 skips the blank line that ends the head.
  const std::size_t headEnd = sized.find("\r\n\r\n") + 4;
  const std::size_t chunksAt = chunked.find("\r\n\r\n") + 4;
  // The first match is the last chunk's line, as neither the head nor the earlier chunks contain
  // "0\r\n". A change to the request text has to keep that true.
  const std::size_t lastChunkAt = chunked.find("0\r\n");
  struct Case {
    std::string name;
    // A reference to one of the strings above, which must outlive the cases.
    const std::string& request;
    // Offsets count from the start of the request and must rise. In the sized request, 7 cuts
    // after "POST /p" and 40 after "Content-"; in the chunked one, chunksAt + 1 cuts behind the
    // "6" and chunksAt + 5 behind "he".
    std::vector<std::size_t> cuts;  // where the request is split between writes
    std::string body = "hello world";
  } cases[] = {
      {"head cut inside its first line", sized, {7}},
      {"head cut inside a field", sized, {40}},
      {"head whole, body later", sized, {headEnd}},
      {"head and part of the body, then the rest", sized, {headEnd + 5}},
      {"every piece small", sized, {3, 20, headEnd - 1, headEnd + 1, headEnd + 6}},
      {"chunked: inside a chunk's size line and data", chunked, {chunksAt + 1, chunksAt + 5}},
      {"chunked: the last chunk's line, then the end", chunked, {lastChunkAt + 3}},
      {"chunked: inside the last chunk's line", chunked, {lastChunkAt + 1, lastChunkAt + 4}},
      {"chunked, empty: the head with the last chunk's line, then the end", empty, {empty.size() - 2}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    tcp::socket socket = Connect(io, server.Port());
    std::size_t from = 0;
    for (std::size_t cut : c.cuts) {
      // The piece runs from the previous cut up to this one; a cut below `from` would wrap the
      // unsigned length and send all the rest.
      asio::write(socket, asio::buffer(c.request.substr(from, cut - from)));
      from = cut;
      // Without the pause the pieces could reach the server in a single read, and the cut would go
      // untested. The pauses must also stay short in sum: the case with five cuts spends about 90
      // ms on its head, within the 300 ms header limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    asio::write(socket, asio::buffer(c.request.substr(from)));
    std::string answer;
    boost::system::error_code ec;
    // The error code is there so that the expected end of stream does not throw; the checks below
    // judge the answer alone.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    EXPECT_NE(answer.find("\"body\":\"" + c.body + "\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"path\":\"/pieces\""), std::string::npos) << answer;
  }
}

TEST(RawConnection, SlowHeaderSenderIsCutOffWhileOthersAreServed) {
  TestServer server;  // header time limit: 300 ms
  // Ends the sending loop; `slowAnswer` needs no lock because the main thread reads it only after
  // the join.
  std::atomic<bool> cutOff{false};
  std::string slowAnswer;
  std::thread slow([&] {
    asio::io_context io;
    tcp::socket socket = Connect(io, server.Port());
    // Reading must not block, or the first look for an answer would stop the trickle of bytes and
    // the test would show a silent client instead of a slow one.
    socket.non_blocking(true);
    // No blank line follows, so the head stays incomplete. At one byte every 10 ms or so, sending
    // it all takes about 40 seconds, far beyond the limit of 300 ms.
    const std::string request = "GET /slow-loris HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(4000, 'p');
    // Never finishes the header block; bounded so that a broken server fails the test
    // rather than hanging it.
    for (std::size_t i = 0; i < request.size() && !cutOff; ++i) {
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(&request[i], 1), ec);
      // A failed write also means the server has closed.
      if (ec) {
        cutOff = true;
        break;
      }
      char buffer[512];
      std::size_t n = socket.read_some(asio::buffer(buffer), ec);
      // Nothing has arrived and the connection is still open: wait a little, then send the next
      // byte.
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      slowAnswer.append(buffer, n);
      cutOff = true;  // end of stream, reset, or an answer
    }
  });
  // Served while the slow client is still connected.
  ClientAnswer a = Send(Protocol::Http1, server.Port(), {.method = "GET", .path = "/healthCheck"});
  EXPECT_EQ(a.status, 204);
  slow.join();
  // Stays false if the whole text went out without the server closing or answering.
  EXPECT_TRUE(cutOff.load());
  EXPECT_EQ(slowAnswer, "");
}

// Reads what the server sends until it closes the connection; false when it is still
// open after `limit`.
bool ReadUntilClosed(tcp::socket& socket, std::string& answer, std::chrono::milliseconds limit) {
  // One deadline for the whole call, so data that keeps arriving does not extend it.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left counts as time up; poll is thus
    // not called with a zero or negative timeout.
    if (left <= std::chrono::milliseconds(0)) return false;
    pollfd descriptor{socket.native_handle(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the clock, which decides whether to go on.
    if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed, and `answer` keeps what came before.
    if (n <= 0) return true;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(RawConnection, AStalledClientIsCutOffAtTheLimitOfItsStep) {
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    std::string text;
    std::string answerStart;
    // A pointer to the member of ServerLimits that the case shortens, so one loop can test
    // different limits.
    std::chrono::nanoseconds ServerLimits::*limit;
  } cases[] = {
      {"waiting idle after an answer", "GET /one HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       &ServerLimits::IdleTimeout},
      {"never finishing a body", "POST /two HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nhi", "",
       &ServerLimits::ReadBodyTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServerOptions options;
    // Only this limit is changed, to 200 ms. The first case sends a complete request without
    // asking for a close, and the second sends 2 of its 10 declared bytes, so the client itself
    // does nothing more to end either connection.
    options.limits.*c.limit = 200ms;
    TestServer server(options);
    asio::io_context io;
    tcp::socket socket = Connect(io, server.Port());
    asio::write(socket, asio::buffer(c.text));
    std::string answer;
    // Five seconds is 25 times the limit: ample room for a slow machine, yet a server that holds
    // on fails the test instead of hanging it.
    EXPECT_TRUE(ReadUntilClosed(socket, answer, 5s));
    EXPECT_TRUE(answer.starts_with(c.answerStart)) << answer;
  }
}

}  // namespace
}  // namespace veil::http::testing
