#pragma once
// Notices that an HTTP/1.1 client went away while its request is being handled, so that
// the handler's outstanding work (the upstream request above all) is cancelled instead of
// running on for nobody.
//
// One watch serves a connection's requests one after another: `Arm` when handling starts,
// `Disarm` when the answer is there. Once a request has run for `grace` (answers that come
// sooner cost the watch no system call and no timer of their own), the watch waits for the
// socket to become readable. A peer that closed its side (FIN or reset) emits terminal
// cancellation on the signal given; the connection's work must be bound to its slot.
// Bytes that are only the start of a pipelined request (or TLS records) cannot tell, so the
// watch then looks again every `recheck` until it is disarmed. Everything runs on the
// socket's executor, which must be the connection's executor.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace veil::http {

class HangupWatch {
 public:
  HangupWatch(boost::asio::ip::tcp::socket& socket, boost::asio::cancellation_signal& cancel,
              std::chrono::milliseconds grace = std::chrono::milliseconds(50),
              std::chrono::milliseconds recheck = std::chrono::milliseconds(100));
  // Stops watching for good.
  ~HangupWatch();
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  // A request's handling starts.
  void Arm();
  // Its answer is there (or its handling failed); the socket's pending wait, if any,
  // completes as aborted.
  void Disarm();
  // True when the client left during the request last armed for.
  bool Fired() const;

  // Keeps the watch armed for one request's handling, whatever way that ends.
  class Armed {
   public:
    explicit Armed(HangupWatch& watch) : watch_(watch) { watch_.Arm(); }
    ~Armed() { watch_.Disarm(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    HangupWatch& watch_;
  };

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// True inside a request's handling once it has been cancelled because its client went
// away: this watch for HTTP/1.1, a reset stream or an ended connection for HTTP/2. What
// fails then failed on purpose and is no fault to report.
boost::asio::awaitable<bool> ClientLeft();

}  // namespace veil::http
