#pragma once
// A peer speaking just enough HTTP/2 to turn every call away unseen: once a stream's
// request has arrived (HEADERS, then DATA up to the end of the stream) it sends GOAWAY
// naming no stream as processed and hangs up. It keeps each stream's request body, on
// however many connections the streams come.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace veil::backend::testing {

class TurningAwayPeer {
 public:
  TurningAwayPeer();
  ~TurningAwayPeer();
  TurningAwayPeer(const TurningAwayPeer&) = delete;
  TurningAwayPeer& operator=(const TurningAwayPeer&) = delete;

  std::string Address() const;
  int Streams() const { return streams_.load(); }
  // The DATA bytes of each stream turned away, in order.
  std::vector<std::string> Bodies() const;

 private:
  void Serve();
  void TurnAway(boost::asio::ip::tcp::socket& socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<int> streams_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

}  // namespace veil::backend::testing
