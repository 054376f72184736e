/*
 * Plays an HTTP/2 server on loopback: a background thread accepts one connection at a time, reads
 * frames until a request is complete, stores its body and answers with GOAWAY. The socket calls
 * block, so the destructor must wake a waiting accept before it can join the thread. Callers read
 * the bodies under the mutex, while the stream count and stop flag are atomics.
 */
#include "turning_away_peer.h"

#include <array>
#include <cstdint>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace veil::backend::testing {
namespace {

namespace asio = boost::asio;

constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kSettings = 0x4, kGoAway = 0x7;
constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1;

// Length takes three bytes, high byte first. An 8-byte GOAWAY payload gives 00 00 08, then 07,
// flags 00, four zero bytes for the stream, then the payload.
std::string Frame(std::uint8_t type, std::uint8_t flags, const std::string& payload) {
  std::string frame;
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int shift : {16, 8, 0}) frame += static_cast<char>((size >> shift) & 0xFF);
  frame += static_cast<char>(type);
  frame += static_cast<char>(flags);
  return frame + std::string(4, '\0') + payload;  // on stream 0
}

}  // namespace

// Port 0 lets the system choose a free port. The acceptor is already listening when the thread
// starts, so Address() is valid once the constructor returns.
TurningAwayPeer::TurningAwayPeer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  thread_ = std::thread([this] { Serve(); });
}

TurningAwayPeer::~TurningAwayPeer() {
  // A blocked accept wakes for a connection, not for the acceptor closing.
  stopping_ = true;
  boost::system::error_code ignored;
  asio::ip::tcp::socket wake(io_);
  wake.connect(acceptor_.local_endpoint(), ignored);
  wake.close(ignored);
  thread_.join();
}

std::string TurningAwayPeer::Address() const {
  return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

std::vector<std::string> TurningAwayPeer::Bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

void TurningAwayPeer::Serve() {
  boost::system::error_code ec;
  while (!ec) {
    asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec || stopping_) return;
    // Errors inside TurnAway stay in its own error code, so a client that breaks off does not end
    // this loop.
    TurnAway(socket);
  }
}

void TurningAwayPeer::TurnAway(asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  std::array<char, 24> preface{};
  asio::read(socket, asio::buffer(preface), ec);
  asio::write(socket, asio::buffer(Frame(kSettings, 0, "")), ec);
  std::string body;
  bool called = false;
  while (!ec) {
    std::array<unsigned char, 9> head{};
    asio::read(socket, asio::buffer(head), ec);
    if (ec) return;
    // Bytes 00 01 02 give 258. The header bytes are unsigned, so a value above 127 is not
    // sign-extended by the shifts.
    std::string payload((head[0] << 16) | (head[1] << 8) | head[2], '\0');
    asio::read(socket, asio::buffer(payload), ec);
    const std::uint8_t type = head[3], flags = head[4];
    if (type == kSettings && !(flags & kAck)) asio::write(socket, asio::buffer(Frame(kSettings, kAck, "")), ec);
    if (type == kHeaders) called = true;
    if (type == kData) body += payload;
    if (called && (type == kHeaders || type == kData) && (flags & kEndStream)) {
      // Count and body are both stored before GOAWAY is written, so a client that has seen the
      // GOAWAY finds them updated.
      ++streams_;
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(body);
      }
      asio::write(socket, asio::buffer(Frame(kGoAway, 0, std::string(8, '\0'))), ec);  // last stream 0
      // Hung up gracefully: closing with the client's later frames unread would reset the
      // connection, and a reset can overtake the GOAWAY.
      socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      std::array<char, 4096> rest{};
      while (!ec) socket.read_some(asio::buffer(rest), ec);
      return;
    }
  }
}

}  // namespace veil::backend::testing
