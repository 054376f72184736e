#pragma once
// The time limits of one HTTP/1.1 connection's steps (receiving a header block or a body,
// sending an answer, waiting for the next request), kept with one timer per connection
// instead of a timer wait started and cancelled around every read and write. The timer
// never waits longer than the shortest limit in use, so a new limit rarely needs it moved;
// when it fires early it just waits again. Once a limit has passed the socket is closed,
// which fails the step under way. Runs on the socket's executor.

#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

namespace veil::http {

class ConnectionDeadline {
 public:
  // `shortest`: the shortest limit the connection's steps are given.
  ConnectionDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration shortest);
  ~ConnectionDeadline();
  ConnectionDeadline(const ConnectionDeadline&) = delete;
  ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;

  // The step beginning now may take `limit`.
  void ExpiresAfter(std::chrono::steady_clock::duration limit);
  // The step beginning now has no limit.
  void ExpiresNever();
  // True once a limit has passed and the socket was closed for it.
  bool Expired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace veil::http
