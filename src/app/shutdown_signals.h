#pragma once
// Orderly shutdown on SIGTERM and SIGINT. The signals are blocked in every thread
// (BlockShutdownSignals runs first in main, so all threads inherit the mask) and one
// watcher thread takes them with sigtimedwait, then runs the shutdown action; the
// signals after the first change nothing.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace veil::app {

// Blocks SIGTERM and SIGINT in the calling thread and the threads it starts later.
void BlockShutdownSignals();

class ShutdownSignals {
 public:
  ShutdownSignals();
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // Sets what a signal triggers; runs it at once when a signal already came.
  void OnShutdown(std::function<void()> action);
  // No action from here on; returns once an action still running has ended, so what it
  // uses may go.
  void Forget();
  bool Requested() const { return requested_.load(); }

 private:
  void Watch();
  void Trigger();

  std::mutex mutex_;
  std::function<void()> action_;
  std::mutex running_;  // held while an action runs
  std::atomic<bool> requested_{false};
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace veil::app
