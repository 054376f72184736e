#pragma once
// The time limits of a connection's steps (receiving a request or an answer, sending one,
// waiting for the next), kept with one timer per connection instead of a timer wait
// started and cancelled around every read and write. The timer never waits longer than
// the shortest limit in use, so a new limit rarely needs it moved; when it fires early it
// just waits again. Once a limit has passed the socket is closed, which fails the step
// under way. Runs on the socket's executor.

#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace veil {

class SocketDeadline {
 public:
  // `shortest`: the shortest limit the connection's steps are given.
  SocketDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration shortest);
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // The step beginning now may take `limit`.
  void ExpiresAfter(std::chrono::steady_clock::duration limit);
  // The step beginning now must be done by `deadline`.
  void ExpiresAt(std::chrono::steady_clock::time_point deadline);
  // The step beginning now has no limit.
  void ExpiresNever();
  // True once a limit has passed and the socket was closed for it.
  bool Expired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace veil
