/*
 * Keeps a mutex-guarded map of connections and their callbacks, so shutdown can reach all of them.
 * Add hands out the id that Remove later takes. DrainAll and CloseAll copy the callbacks under the
 * lock and run them after releasing it; WaitEmpty sleeps until Remove erases the last entry.
 */
#include "http/connection_tracker.h"

#include <vector>

namespace veil::http {

std::uint64_t ConnectionTracker::Add(Controls controls) {
  std::function<void()> drainNow;
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = nextID_++;
    // Copied before the move below empties `controls`. draining_ is never reset, so a connection
    // that registers after DrainAll is still told to drain.
    if (draining_) drainNow = controls.drain;
    connections_.emplace(id, std::move(controls));
  }
  if (drainNow) drainNow();
  return id;
}

void ConnectionTracker::Remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  connections_.erase(id);
  if (connections_.empty()) empty_.notify_all();
}

void ConnectionTracker::DrainAll() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
    for (auto& [id, c] : connections_) calls.push_back(c.drain);
  }
  // Called outside the lock: a control may post work that removes its connection.
  for (auto& call : calls) call();
}

void ConnectionTracker::CloseAll() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, c] : connections_) calls.push_back(c.close);
  }
  for (auto& call : calls) call();
}

bool ConnectionTracker::WaitEmpty(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  return empty_.wait_for(lock, timeout, [&] { return connections_.empty(); });
}

std::size_t ConnectionTracker::Count() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

}  // namespace veil::http
