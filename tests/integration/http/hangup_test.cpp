// A client that goes away while its request is being handled cancels the handling.

#include <chrono>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "test_server.h"

namespace veil::http::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Polls `condition` for up to ten seconds; the /hang route itself waits twenty.
bool Eventually(const std::function<bool()>& condition) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Sends `bytes` over `socket`, waits until the handler runs, then closes.
void SendAndLeave(TestServer& server, tcp::socket& socket, const std::string& bytes) {
  const int before = server.HangStarted();
  asio::write(socket, asio::buffer(bytes));
  ASSERT_TRUE(Eventually([&] { return server.HangStarted() > before; }));
  socket.close();
}

// The same over a new plain connection.
void SendAndLeave(TestServer& server, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
  SendAndLeave(server, socket, bytes);
}

CURL* NewTransfer(TestServer& server, const std::string& path, bool http2, curl_slist* resolve) {
  CURL* curl = curl_easy_init();
  const std::string url = "https://localhost:" + std::to_string(server.Port()) + path;
  curl_blob ca{const_cast<char*>(server.CaPem().data()), server.CaPem().size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
    return size * count;
  });
  return curl;
}

// Drives `multi` until `done` holds (bounded).
void Drive(CURLM* multi, const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 10s; !done() && std::chrono::steady_clock::now() < end;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 10, nullptr);
  }
}

// Starts GET /hang with libcurl's multi interface and abandons the transfer once the
// handler runs. HTTP/1.1 drops the connection. HTTP/2 resets the stream only; a second
// request on the same connection then shows that the connection stayed up (and makes
// libcurl send the reset, which it sends only while it drives the connection).
void StartAndAbandon(TestServer& server, bool http2) {
  CURLM* multi = curl_multi_init();
  curl_slist* resolve = curl_slist_append(nullptr, ("localhost:" + std::to_string(server.Port()) + ":127.0.0.1").c_str());
  CURL* hang = NewTransfer(server, "/hang", http2, resolve);
  curl_multi_add_handle(multi, hang);
  const int before = server.HangStarted();
  const int cancelledBefore = server.HangCancelled();
  Drive(multi, [&] { return server.HangStarted() > before; });
  ASSERT_GT(server.HangStarted(), before);
  curl_multi_remove_handle(multi, hang);
  curl_easy_cleanup(hang);
  if (http2) {
    CURL* ping = NewTransfer(server, "/ping", http2, resolve);
    curl_multi_add_handle(multi, ping);
    int left = 0;
    CURLMsg* message = nullptr;
    Drive(multi, [&] { return (message = curl_multi_info_read(multi, &left)) != nullptr; });
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->data.result, CURLE_OK);
    long reused = 0;
    curl_easy_getinfo(ping, CURLINFO_NUM_CONNECTS, &reused);
    EXPECT_EQ(reused, 0) << "the second request needed a new connection";
    curl_multi_remove_handle(multi, ping);
    curl_easy_cleanup(ping);
    // The reset alone cancels: the connection is still open here.
    EXPECT_TRUE(Eventually([&] { return server.HangCancelled() > cancelledBefore; }));
  }
  curl_multi_cleanup(multi);
  curl_slist_free_all(resolve);
}

TEST(ClientHangup, PlainConnectionClosedMidRequestCancelsTheHandling) {
  TestServer server;
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"request only", "GET /hang HTTP/1.1\r\nHost: a\r\n\r\n"},
      // Unread bytes of a pipelined request make the socket readable without telling
      // whether the client is still there.
      {"with the start of a pipelined request", "GET /hang HTTP/1.1\r\nHost: a\r\n\r\nGET /ping HTTP/1.1\r\n"},
  };
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendAndLeave(server, c.bytes);
    ++expected;
    EXPECT_TRUE(Eventually([&] { return server.HangCancelled() == expected; }));
  }
}

TEST(ClientHangup, EveryRequestOnAKeptConnectionIsWatched) {
  TestServer server;
  struct Case {
    std::string name;
    std::chrono::milliseconds pause;
  } cases[] = {
      // The watch's wait begun for the quick requests is still pending.
      {"straight after quick requests", 0ms},
      // That wait has lapsed meanwhile.
      {"after the connection sat idle", 300ms},
  };
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
    beast::flat_buffer buffer;
    for (int i = 0; i < 3; ++i) {
      asio::write(socket, asio::buffer(std::string("GET /echo HTTP/1.1\r\nHost: a\r\n\r\n")));
      beast::http::response<beast::http::string_body> answer;
      beast::http::read(socket, buffer, answer);
      ASSERT_EQ(answer.result_int(), 200);
    }
    std::this_thread::sleep_for(c.pause);
    SendAndLeave(server, socket, "GET /hang HTTP/1.1\r\nHost: a\r\n\r\n");
    ++expected;
    EXPECT_TRUE(Eventually([&] { return server.HangCancelled() == expected; }));
  }
}

TEST(ClientHangup, AbandonedTlsRequestsAreCancelledOverHttp1AndHttp2) {
  TestServerOptions options;
  options.tls = true;
  TestServer server(options);
  StartAndAbandon(server, /*http2=*/false);
  EXPECT_TRUE(Eventually([&] { return server.HangCancelled() == 1; }));
  StartAndAbandon(server, /*http2=*/true);
  EXPECT_TRUE(Eventually([&] { return server.HangCancelled() == 2; }));
}

TEST(ClientHangup, AClientThatStaysIsNotCancelled) {
  TestServer server;
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
  asio::write(socket, asio::buffer(std::string("GET /hang HTTP/1.1\r\nHost: a\r\n\r\nGET /ping HTTP/1.1\r\n")));
  ASSERT_TRUE(Eventually([&] { return server.HangStarted() == 1; }));
  // Several re-checks of the pending bytes pass without a false alarm.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server.HangCancelled(), 0);
  socket.close();
  EXPECT_TRUE(Eventually([&] { return server.HangCancelled() == 1; }));
}

}  // namespace
}  // namespace veil::http::testing
