// One timer per connection keeps its steps' time limits.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "common/socket_deadline.h"

namespace veil {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Limit = std::optional<std::chrono::milliseconds>;  // nullopt: no limit

// Each row sets its limits in turn, and only the last may count. In the first row the socket must
// still be open after 100 ms although the timer has woken several times, and closed once 300 ms
// have passed.
TEST(SocketDeadline, ClosesTheSocketOnlyOnceTheLimitLastSetHasPassed) {
  struct Case {
    std::string name;
    std::chrono::milliseconds shortest;
    std::vector<Limit> limits;  // set one after another
    std::chrono::milliseconds stillOpenAfter;
    bool closes;
  } cases[] = {
      // The timer wakes up every 10 ms and must wait on, not close.
      {"a limit longer than the timer's longest wait", 10ms, {300ms}, 100ms, true},
      {"a shorter limit replacing a longer one", 10s, {10s, 50ms}, 0ms, true},
      {"a longer limit replacing a shorter one", 10ms, {50ms, 400ms}, 150ms, true},
      {"no limit after a limit", 10ms, {50ms, std::nullopt}, 0ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    // The socket is opened but never connected; being open is all that is needed to see it closed.
    socket.open(asio::ip::tcp::v4());
    SocketDeadline deadline(socket, c.shortest);
    for (const Limit& limit : c.limits) {
      if (limit) {
        deadline.ExpiresAfter(*limit);
      } else {
        deadline.ExpiresNever();
      }
    }
    // In the third row this runs 150 ms, past the replaced 50 ms limit but short of the 400 ms
    // one.
    io.run_for(c.stillOpenAfter);
    EXPECT_TRUE(socket.is_open());
    EXPECT_FALSE(deadline.Expired());
    // One second is enough for 50 ms but not for the 10 s limit it replaced.
    io.run_for(1s);
    EXPECT_EQ(!socket.is_open(), c.closes);
    EXPECT_EQ(deadline.Expired(), c.closes);
  }
}

TEST(SocketDeadline, AConnectionGoneBeforeItsLimitLeavesTheSocketAlone) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.open(asio::ip::tcp::v4());
  {
    SocketDeadline deadline(socket, 10ms);
    deadline.ExpiresAfter(20ms);
  }
  // Runs well past the 20 ms limit; a wait left over from the destroyed deadline must not close
  // the socket.
  io.run_for(200ms);
  EXPECT_TRUE(socket.is_open());
}

}  // namespace
}  // namespace veil
