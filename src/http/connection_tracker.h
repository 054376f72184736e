#pragma once
// The server's record of its open connections, so that shutdown can ask them to
// finish and, after the grace period, close them. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace veil::http {

class ConnectionTracker {
 public:
  struct Controls {
    std::function<void()> drain;  // finish the request in flight, accept no more
    std::function<void()> close;  // close at once
  };

  // Records a connection; returns its id. When draining has begun, the connection
  // is asked to drain at once.
  std::uint64_t Add(Controls controls);
  void Remove(std::uint64_t id);

  // Asks every connection (now and later) to drain.
  void DrainAll();
  // Closes every connection.
  void CloseAll();
  // Waits until no connection is left or `timeout` passed; true when none is left.
  bool WaitEmpty(std::chrono::nanoseconds timeout);
  std::size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable empty_;
  std::map<std::uint64_t, Controls> connections_;
  std::uint64_t nextID_ = 1;
  bool draining_ = false;
};

}  // namespace veil::http
