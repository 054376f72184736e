#include "http/hangup_watch.h"

#include <poll.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/release_later.h"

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

// Shared with the pending wait's handler, which may run after the watch is gone.
struct HangupWatch::State {
  State(asio::ip::tcp::socket& s, std::chrono::milliseconds r) : socket(s), recheck(r), timer(s.get_executor()) {}

  asio::ip::tcp::socket& socket;
  std::chrono::milliseconds recheck;
  asio::steady_timer timer;
  asio::cancellation_signal signal;
  bool armed = true;
  bool socketWaiting = false;

  // Most requests are answered before the grace ends; they never touch the socket, whose
  // readability wait would cost a system call to re-arm the descriptor each time.
  static void WaitGrace(const std::shared_ptr<State>& self, std::chrono::milliseconds grace) {
    self->timer.expires_after(grace);
    self->timer.async_wait([self](boost::system::error_code ec) {
      if (ec || !self->armed) return;
      self->socketWaiting = true;
      WaitReadable(self);
    });
  }

  static void WaitReadable(const std::shared_ptr<State>& self) {
    self->socket.async_wait(asio::socket_base::wait_read, [self](boost::system::error_code ec) {
      if (ec || !self->armed) return;
      if (self->Check()) return;
      // Readable without a hang-up: the bytes stay unread, so waiting for readability
      // again would fire at once; look again after a while instead.
      RecheckLater(self);
    });
  }

  static void RecheckLater(const std::shared_ptr<State>& self) {
    self->timer.expires_after(self->recheck);
    self->timer.async_wait([self](boost::system::error_code ec) {
      if (ec || !self->armed) return;
      if (!self->Check()) RecheckLater(self);
    });
  }

  // Emits the cancellation when the peer is gone; true when it did.
  bool Check() {
    if (!PeerHungUp(socket)) return false;
    armed = false;
    signal.emit(asio::cancellation_type::terminal);
    return true;
  }
};

HangupWatch::HangupWatch(asio::ip::tcp::socket& socket, std::chrono::milliseconds grace,
                         std::chrono::milliseconds recheck)
    : state_(std::make_shared<State>(socket, recheck)) {
  State::WaitGrace(state_, grace);
}

HangupWatch::~HangupWatch() {
  Disarm();
  // The watched work still clears its slot in the state's signal after its completion.
  const auto executor = state_->socket.get_executor();
  ReleaseLater(executor, std::move(state_));
}

asio::cancellation_slot HangupWatch::Slot() { return state_->signal.slot(); }

asio::awaitable<bool> ClientLeft() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

void HangupWatch::Disarm() {
  if (!state_->armed) return;
  state_->armed = false;
  if (state_->socketWaiting) {
    boost::system::error_code ignored;
    state_->socket.cancel(ignored);
  }
  state_->timer.cancel();
}

}  // namespace veil::http
