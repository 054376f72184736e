#pragma once
// Hand-made HTTP/2 frames over TLS, as a well-behaved client library never sends them.

#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

namespace veil::http::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4;
constexpr std::uint8_t kEndStream = 0x1, kEndHeaders = 0x4;
constexpr std::uint16_t kInitialWindowSize = 0x4;

inline std::string Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
  std::string frame;
  const auto length = static_cast<std::uint32_t>(payload.size());
  frame += static_cast<char>((length >> 16) & 0xff);
  frame += static_cast<char>((length >> 8) & 0xff);
  frame += static_cast<char>(length & 0xff);
  frame += static_cast<char>(type);
  frame += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((stream >> shift) & 0xff);
  return frame + payload;
}

inline std::string Settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
  std::string payload;
  for (const auto& [id, value] : entries) {
    payload += static_cast<char>(id >> 8);
    payload += static_cast<char>(id & 0xff);
    for (int shift = 24; shift >= 0; shift -= 8) payload += static_cast<char>((value >> shift) & 0xff);
  }
  return Frame(kSettings, 0, 0, payload);
}

// A header block of literal fields without indexing (short names and values only).
inline std::string HeaderBlock(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string block;
  for (const auto& [name, value] : fields) {
    block += '\0';
    block += static_cast<char>(name.size());
    block += name;
    block += static_cast<char>(value.size());
    block += value;
  }
  return block;
}

inline std::string Request(const std::string& method, const std::string& path,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", method}, {":scheme", "https"}, {":path", path}, {":authority", "localhost"}};
  for (auto& field : extra) fields.push_back(std::move(field));
  return HeaderBlock(fields);
}

// A TLS connection that offers only "h2", as the server's clients do.
class H2Connection {
 public:
  explicit H2Connection(unsigned short port) : tls_(ssl::context::tls_client), stream_(io_, tls_) {
    tls_.set_verify_mode(ssl::verify_none);
    static const unsigned char kProtocols[] = {2, 'h', '2'};
    SSL_set_alpn_protos(stream_.native_handle(), kProtocols, sizeof kProtocols);
    stream_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_.handshake(ssl::stream_base::client);
  }

  void Send(const std::string& bytes) { asio::write(stream_, asio::buffer(bytes)); }

  // Reads until the server closes the connection; false when it is still open after `limit`.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    bool closed = false;
    bool gaveUp = false;
    std::array<char, 4096> buffer{};
    std::function<void()> readMore = [&] {
      stream_.async_read_some(asio::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
        if (ec) {
          closed = !gaveUp;
          return;
        }
        received_.append(buffer.data(), n);
        readMore();
      });
    };
    readMore();
    io_.run_for(limit);
    if (!closed) {
      gaveUp = true;
      boost::system::error_code ignored;
      stream_.next_layer().cancel(ignored);
      io_.restart();
      io_.run();
    }
    return closed;
  }

  struct ReceivedFrame {
    std::uint8_t type = 0, flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
  };
  // The frames the server sent so far (after ClosedWithin has read them).
  std::vector<ReceivedFrame> Frames() const {
    std::vector<ReceivedFrame> frames;
    std::size_t at = 0;
    const auto byte = [this](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(received_[i])); };
    while (at + 9 <= received_.size()) {
      const std::size_t length = (byte(at) << 16) | (byte(at + 1) << 8) | byte(at + 2);
      if (at + 9 + length > received_.size()) break;
      ReceivedFrame frame;
      frame.type = static_cast<std::uint8_t>(byte(at + 3));
      frame.flags = static_cast<std::uint8_t>(byte(at + 4));
      frame.stream = ((byte(at + 5) & 0x7f) << 24) | (byte(at + 6) << 16) | (byte(at + 7) << 8) | byte(at + 8);
      frame.payload = received_.substr(at + 9, length);
      frames.push_back(std::move(frame));
      at += 9 + length;
    }
    return frames;
  }

  // Everything the server sent, for failure messages.
  std::string Received() const {
    std::string hex;
    for (unsigned char c : received_) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    return hex;
  }

 private:
  std::string received_;
  asio::io_context io_;
  ssl::context tls_;
  ssl::stream<tcp::socket> stream_;
};

inline const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace veil::http::testing
