#pragma once
// The background cleaner of a store: calls DeleteExpired at a fixed interval on a
// thread of its own until it is destroyed. It holds the store, never the handle.

#include <chrono>
#include <memory>
#include <thread>

namespace veil::cache {

class Store;

class Janitor {
 public:
  Janitor(std::shared_ptr<Store> store, std::chrono::nanoseconds interval);
  // Stops the loop and waits for it, unless called on the cleaner's own thread (a
  // callback dropping the last handle), where the thread is left to finish alone.
  ~Janitor();
  Janitor(const Janitor&) = delete;
  Janitor& operator=(const Janitor&) = delete;

  std::chrono::nanoseconds Interval() const { return interval_; }

 private:
  // Everything the loop uses is its own, so a detached loop never touches the Janitor.
  static void Run(std::stop_token stop, std::shared_ptr<Store> store, std::chrono::nanoseconds interval);

  const std::chrono::nanoseconds interval_;
  std::jthread thread_;
};

}  // namespace veil::cache
