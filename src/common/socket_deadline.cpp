/*
 * Each connection has one shared state with a deadline and a timer that wakes at the deadline or
 * after one tick, whichever comes first. Setting a deadline usually just stores it; the next
 * wake-up compares it with the clock and either waits again or closes the socket.
 */
#include "common/socket_deadline.h"

#include <algorithm>
#include <cstdint>

#include <boost/asio/steady_timer.hpp>

namespace veil {
namespace asio = boost::asio;

// Shared with the timer's pending handler, which may run after the connection is gone;
// it touches the socket only while the connection is still there.
struct SocketDeadline::State {
  using Clock = std::chrono::steady_clock;

  State(asio::ip::tcp::socket& s, Clock::duration shortest)
      : socket(s), tick(std::max<Clock::duration>(shortest, std::chrono::milliseconds(10))), timer(s.get_executor()) {}

  asio::ip::tcp::socket& socket;
  const Clock::duration tick;  // the longest the timer waits
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point timerAt;
  bool open = true;
  bool pending = false;
  bool expired = false;
  std::uint64_t armings = 0;  // tells a moved wait's handler that it is stale

  static void Arm(const std::shared_ptr<State>& self, Clock::time_point now) {
    // With a 5 s tick and a deadline 12 s away, the timer wakes after 5, 10 and 12 s.
    self->timerAt = std::min(self->deadline, now + self->tick);
    self->pending = true;
    const std::uint64_t arming = ++self->armings;
    self->timer.expires_at(self->timerAt);
    self->timer.async_wait([self, arming](boost::system::error_code ec) {
      // Moving the timer cancels the earlier wait, but its handler still runs; without this check
      // it would clear `pending` for the new wait.
      if (arming != self->armings) return;
      self->pending = false;
      if (ec || !self->open || self->deadline == Clock::time_point::max()) return;
      const auto now = Clock::now();
      if (self->deadline > now) {
        Arm(self, now);
        return;
      }
      self->expired = true;
      boost::system::error_code ignored;
      self->socket.close(ignored);
    });
  }
};

SocketDeadline::SocketDeadline(asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration shortest)
    : state_(std::make_shared<State>(socket, shortest)) {}

SocketDeadline::~SocketDeadline() {
  // The handler may still hold the state after this, when its socket reference is no longer valid;
  // `open` keeps it from using it.
  state_->open = false;
  state_->timer.cancel();
}

void SocketDeadline::ExpiresAfter(std::chrono::steady_clock::duration limit) {
  ExpiresAt(State::Clock::now() + limit);
}

void SocketDeadline::ExpiresAt(std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  s.deadline = deadline;
  if (!s.pending || s.deadline < s.timerAt) State::Arm(state_, State::Clock::now());
}

// The timer is left running: its handler finds no deadline and stops, and the next deadline starts
// it again if needed.
void SocketDeadline::ExpiresNever() { state_->deadline = State::Clock::time_point::max(); }

bool SocketDeadline::Expired() const { return state_->expired; }

}  // namespace veil
