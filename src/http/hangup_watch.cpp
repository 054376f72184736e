#include "http/hangup_watch.h"

#include <poll.h>

#include <cstdint>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace veil::http {
namespace asio = boost::asio;

namespace {

// True when the peer has closed its side of `socket` or the connection failed.
bool PeerHungUp(asio::ip::tcp::socket& socket) {
  pollfd descriptor{};
  descriptor.fd = socket.native_handle();
  descriptor.events = POLLRDHUP;
  if (::poll(&descriptor, 1, 0) <= 0) return false;
  return (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

// Shared with the pending waits' handlers, which may run after the watch is gone; they
// touch the socket and the signal only while the watch is armed, which it no longer is then.
struct HangupWatch::State {
  using Clock = std::chrono::steady_clock;

  State(asio::ip::tcp::socket& s, asio::cancellation_signal& c, std::chrono::milliseconds g,
        std::chrono::milliseconds r)
      : socket(s), cancel(c), grace(g), recheck(r), timer(s.get_executor()) {}

  asio::ip::tcp::socket& socket;
  asio::cancellation_signal& cancel;
  const std::chrono::milliseconds grace;
  const std::chrono::milliseconds recheck;
  asio::steady_timer timer;
  bool armed = false;
  bool fired = false;
  bool timerPending = false;
  bool socketWaiting = false;
  std::uint64_t request = 0;  // counts the armings
  std::uint64_t watched = 0;  // the request whose grace has passed
  Clock::time_point armedAt;

  // One timer runs for the connection, not one per request: a request that starts while it
  // is pending is looked at when it fires, and an idle connection lets it lapse.
  static void StartTimer(const std::shared_ptr<State>& self, Clock::duration delay) {
    self->timerPending = true;
    self->timer.expires_after(delay);
    self->timer.async_wait([self](boost::system::error_code ec) {
      self->timerPending = false;
      if (!ec) TimerFired(self);
    });
  }

  static void TimerFired(const std::shared_ptr<State>& self) {
    if (!self->armed) return;
    if (self->watched != self->request) {
      const auto elapsed = Clock::now() - self->armedAt;
      if (elapsed < self->grace) {
        StartTimer(self, self->grace - elapsed);
        return;
      }
      self->watched = self->request;
      WaitReadable(self);
      return;
    }
    if (!self->Check()) StartTimer(self, self->recheck);
  }

  static void WaitReadable(const std::shared_ptr<State>& self) {
    self->socketWaiting = true;
    const std::uint64_t request = self->request;
    self->socket.async_wait(asio::socket_base::wait_read, [self, request](boost::system::error_code ec) {
      if (ec || !self->armed || self->request != request) return;
      self->socketWaiting = false;
      if (self->Check()) return;
      // Readable without a hang-up: the bytes stay unread, so waiting for readability
      // again would fire at once; look again after a while instead.
      StartTimer(self, self->recheck);
    });
  }

  // Emits the cancellation when the peer is gone; true when it did.
  bool Check() {
    if (!PeerHungUp(socket)) return false;
    armed = false;
    fired = true;
    cancel.emit(asio::cancellation_type::terminal);
    return true;
  }
};

HangupWatch::HangupWatch(asio::ip::tcp::socket& socket, asio::cancellation_signal& cancel,
                         std::chrono::milliseconds grace, std::chrono::milliseconds recheck)
    : state_(std::make_shared<State>(socket, cancel, grace, recheck)) {}

HangupWatch::~HangupWatch() {
  Disarm();
  state_->timer.cancel();
}

void HangupWatch::Arm() {
  State& s = *state_;
  s.armed = true;
  s.fired = false;
  ++s.request;
  s.armedAt = State::Clock::now();
  if (!s.timerPending) State::StartTimer(state_, s.grace);
}

void HangupWatch::Disarm() {
  State& s = *state_;
  if (!s.armed) return;
  s.armed = false;
  if (s.socketWaiting) {
    s.socketWaiting = false;
    boost::system::error_code ignored;
    s.socket.cancel(ignored);
  }
}

bool HangupWatch::Fired() const { return state_->fired; }

asio::awaitable<bool> ClientLeft() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace veil::http
