#include "common/http1_wire.h"

#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <gtest/gtest.h>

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

std::vector<bhttp::request<bhttp::string_body>> Requests() {
  std::vector<bhttp::request<bhttp::string_body>> all;
  auto add = [&](std::string method, std::string target, std::string body, bool length) {
    bhttp::request<bhttp::string_body> m;
    m.method_string(method);
    m.target(target);
    m.version(11);
    m.set(bhttp::field::host, "127.0.0.1:8080");
    m.insert("Authorization", "Bearer t");
    m.body() = std::move(body);
    if (length) m.prepare_payload();
    all.push_back(std::move(m));
  };
  add("GET", "/v2/records?x=1&y=%20", "", false);
  add("POST", "/v2/records", R"({"name":"n"})", true);
  add("PURGE", "/custom/method", "", false);  // a method Beast does not know
  add("PATCH", "*", "", true);
  return all;
}

TEST(Http1Wire, HeadAndBodyAreTheBytesBeastWrites) {
  int index = 0;
  for (const auto& m : Responses()) {
    SCOPED_TRACE("response " + std::to_string(index++));
    EXPECT_EQ(HeadBytes(m.base()) + m.body(), BeastBytes(m));
  }
  index = 0;
  for (const auto& m : Requests()) {
    SCOPED_TRACE("request " + std::to_string(index++));
    EXPECT_EQ(HeadBytes(m.base()) + m.body(), BeastBytes(m));
  }
}

// Sends `message` through Write over a socket pair; what the peer read.
template <bool isRequest>
std::string WrittenBytes(const bhttp::message<isRequest, bhttp::string_body>& message) {
  asio::io_context io;
  asio::local::stream_protocol::socket writer(io), reader(io);
  asio::local::connect_pair(writer, reader);
  boost::system::error_code writeError = asio::error::would_block;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        writeError = co_await Write(writer, message);
        writer.close();
      },
      asio::detached);
  io.run();
  EXPECT_FALSE(writeError) << writeError.message();
  std::string bytes;
  boost::system::error_code readError;
  asio::read(reader, asio::dynamic_buffer(bytes), readError);
  EXPECT_EQ(readError, asio::error::eof);
  return bytes;
}

TEST(Http1Wire, WriteSendsTheWholeMessageChunkedOrNot) {
  for (const auto& m : Responses()) EXPECT_EQ(WrittenBytes(m), BeastBytes(m));
  bhttp::response<bhttp::string_body> chunked{bhttp::status::ok, 11};
  chunked.chunked(true);
  chunked.body() = std::string(70000, 'x');  // larger than a socket buffer's first write
  const std::string bytes = WrittenBytes(chunked);
  EXPECT_EQ(bytes, BeastBytes(chunked));
  EXPECT_NE(bytes.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
}

}  // namespace
}  // namespace veil::http1
