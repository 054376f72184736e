#pragma once
// Notices that an HTTP/1.1 client went away while its request is being handled, so that
// the handler's outstanding work (the upstream request above all) is cancelled instead of
// running on for nobody.
//
// While armed, and once `grace` has passed (answers that come sooner cost the watch no
// system call), the watch waits for the socket to become readable. A peer that closed its
// side (FIN or reset) emits terminal cancellation on `Slot()`; bytes that are only the
// start of a pipelined request (or TLS records) cannot tell, so the watch then looks again
// every `recheck` until it is disarmed. Everything runs on the socket's executor, which
// must be the connection's executor.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace veil::http {

class HangupWatch {
 public:
  explicit HangupWatch(boost::asio::ip::tcp::socket& socket,
                       std::chrono::milliseconds grace = std::chrono::milliseconds(50),
                       std::chrono::milliseconds recheck = std::chrono::milliseconds(100));
  // Disarms the watch.
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  // The slot to bind to the work that should stop when the client goes away.
  boost::asio::cancellation_slot Slot();

 private:
  // Stops watching; the socket's pending wait (if any) completes as aborted.
  void Disarm();

  struct State;
  std::shared_ptr<State> state_;
};

// True inside a request's handling once it has been cancelled because its client went
// away: this watch for HTTP/1.1, a reset stream or an ended connection for HTTP/2. What
// fails then failed on purpose and is no fault to report.
boost::asio::awaitable<bool> ClientLeft();

}  // namespace veil::http
