#pragma once
// What the server may ask of one connection while it runs; set by the connection's
// protocol code and called only on the connection's executor.

#include <functional>

namespace veil::http {

struct ConnectionState {
  std::function<void()> drain;  // finish what is in flight, take no new request
  std::function<void()> close;  // close the socket now
};

}  // namespace veil::http
