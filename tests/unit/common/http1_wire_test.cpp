#include "common/http1_wire.h"

#include <sstream>
#include <string>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "test_certs.h"

namespace veil::http1 {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

template <bool isRequest>
std::string BeastBytes(const bhttp::message<isRequest, bhttp::string_body>& message) {
  std::ostringstream out;
  out << message;
  return out.str();
}

std::vector<bhttp::response<bhttp::string_body>> Responses() {
  std::vector<bhttp::response<bhttp::string_body>> all;
  // version is in Beast's number form, 11 for HTTP/1.1 and 10 for HTTP/1.0. The status is a plain
  // integer, so codes without a standard name, such as 299, can be used too.
  auto add = [&](unsigned version, unsigned status, std::string body, auto&& fill) {
    bhttp::response<bhttp::string_body> m;
    m.version(version);
    m.result(status);
    fill(m);
    m.body() = std::move(body);
    all.push_back(std::move(m));
  };
  add(11, 200, R"({"a":1})", [](auto& m) {
    m.insert("Content-Type", "application/json");
    m.insert("X-Request-Id", "abc");
    m.insert("x-custom-lower", "v");
    m.insert("Set-Cookie", "a=1");
    m.insert("Set-Cookie", "b=2");  // repeated fields stay separate, in order
    m.prepare_payload();
    m.keep_alive(true);
  });
  add(10, 404, "not here", [](auto& m) {
    m.prepare_payload();
    m.keep_alive(false);
  });
  add(11, 204, "", [](auto&) {});
  add(11, 299, "x", [](auto& m) { m.prepare_payload(); });       // no standard reason
  add(11, 499, "", [](auto& m) { m.content_length(42); });        // a HEAD answer: length, no body
  add(11, 503, "", [](auto& m) { m.reason("Try Later"); });       // own reason phrase
  add(11, 100, "", [](auto&) {});
  add(11, 200, "", [](auto& m) { m.insert("Empty-Value", ""); });
  return all;
}

// The status line and one line per field, as the answer writer composes them.
std::string HelperBytes(const bhttp::response<bhttp::string_body>& m) {
  std::string out;
  // Beast returns the message's own phrase if one was set, and otherwise the standard text for the
  // status.
  const auto reason = m.reason();
  AppendStatusLine(out, m.version(), m.result_int(), {reason.data(), reason.size()});
  for (const auto& field : m) AppendField(out, field.name_string(), field.value());
  // The empty line that ends the head; it is needed even when no field was written.
  out += "\r\n";
  return out + m.body();
}

TEST(Http1Wire, StatusLineAndFieldsAreTheBytesBeastWrites) {
  int index = 0;
  for (const auto& m : Responses()) {
    SCOPED_TRACE("response " + std::to_string(index++));
    EXPECT_EQ(HelperBytes(m), BeastBytes(m));
  }
}

// Sends `head` and `body` through WriteHeadAndBody over a socket pair; what the peer read.
std::string WrittenBytes(const std::string& head, const std::string& body) {
  asio::io_context io;
  asio::local::stream_protocol::socket writer(io), reader(io);
  asio::local::connect_pair(writer, reader);
  // Starts as an error, so a coroutine that never finished cannot pass for a successful write.
  boost::system::error_code writeError = asio::error::would_block;
  std::size_t written = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::tie(writeError, written) = co_await WriteHeadAndBody(writer, head, body);
        // Closing gives the reader its end of file; without it the read below would wait for ever.
        writer.close();
      },
      asio::detached);
  io.run();
  EXPECT_FALSE(writeError) << writeError.message();
  EXPECT_EQ(written, head.size() + body.size());
  std::string bytes;
  boost::system::error_code readError;
  asio::read(reader, asio::dynamic_buffer(bytes), readError);
  // Reading until the peer closes ends in eof, so here eof is the successful outcome.
  EXPECT_EQ(readError, asio::error::eof);
  return bytes;
}

TEST(Http1Wire, WriteSendsHeadAndBodyWhole) {
  for (const auto& m : Responses()) {
    const std::string bytes = BeastBytes(m);
    // find gives the start of the blank line's four characters; adding 4 keeps them in the head,
    // so that the rest is exactly the body.
    const std::size_t headEnd = bytes.find("\r\n\r\n") + 4;
    EXPECT_EQ(WrittenBytes(bytes.substr(0, headEnd), m.body()), bytes);
  }
  const std::string body(70000, 'x');  // larger than a socket buffer's first write
  EXPECT_EQ(WrittenBytes("HTTP/1.1 200 OK\r\n\r\n", body), "HTTP/1.1 200 OK\r\n\r\n" + body);
}

// The same over TLS, where the stream gathers small buffers into one record: a body
// beyond one record (16 KiB) must follow the head whole, not be dropped after it.
TEST(Http1Wire, WriteOverTlsSendsBodiesBeyondOneRecordWhole) {
  namespace ssl = asio::ssl;
  using TlsSocket = boost::beast::ssl_stream<asio::local::stream_protocol::socket>;
  veil::testing::TestCA ca;
  const veil::testing::KeyPair pair = ca.Issue("localhost");
  ssl::context serverTls(ssl::context::tls_server);
  serverTls.use_certificate_chain(asio::buffer(pair.certPem));
  serverTls.use_private_key(asio::buffer(pair.keyPem), ssl::context::pem);
  ssl::context clientTls(ssl::context::tls_client);
  clientTls.set_verify_mode(ssl::verify_none);

  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  for (const std::size_t size : {std::size_t{100}, std::size_t{16384}, std::size_t{16385}, std::size_t{100000}}) {
    const std::string body(size, 'b');
    asio::io_context io;
    asio::local::stream_protocol::socket a(io), b(io);
    asio::local::connect_pair(a, b);
    TlsSocket writer(std::move(a), serverTls), reader(std::move(b), clientTls);
    boost::system::error_code writeError = asio::error::would_block;
    std::size_t written = 0;
    std::string received;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto [handshakeError] = co_await writer.async_handshake(ssl::stream_base::server,
                                                                  asio::as_tuple(asio::use_awaitable));
          if (handshakeError) co_return;
          std::tie(writeError, written) = co_await WriteHeadAndBody(writer, head, body);
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto [handshakeError] = co_await reader.async_handshake(ssl::stream_base::client,
                                                                  asio::as_tuple(asio::use_awaitable));
          if (handshakeError) co_return;
          // Reads until the whole message came, or until the writer's side has nothing more.
          co_await asio::async_read(reader, asio::dynamic_buffer(received),
                                    asio::transfer_exactly(head.size() + body.size()),
                                    asio::as_tuple(asio::use_awaitable));
        },
        asio::detached);
    io.run_for(std::chrono::seconds(20));
    EXPECT_FALSE(writeError) << size << ": " << writeError.message();
    EXPECT_EQ(written, head.size() + body.size()) << size;
    EXPECT_EQ(received.size(), head.size() + body.size()) << size;
    EXPECT_TRUE(received == head + body) << size;
  }
}

}  // namespace
}  // namespace veil::http1
