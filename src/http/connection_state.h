#pragma once
// What the server may ask of one connection while it runs; set by the connection's
// protocol code and called only on the connection's executor.

#include <functional>

#include <boost/asio/cancellation_signal.hpp>

namespace veil::http {

struct ConnectionState {
  std::function<void()> drain;  // finish what is in flight, take no new request
  std::function<void()> close;  // close the socket now
  // The connection's work is bound to this signal's slot: emitted when the client leaves
  // while a request is being handled.
  boost::asio::cancellation_signal hangup;
};

}  // namespace veil::http
