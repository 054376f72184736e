#include "cache/janitor.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "cache/store.h"

namespace veil::cache {

Janitor::Janitor(std::shared_ptr<Store> store, std::chrono::nanoseconds interval)
    : interval_(interval),
      thread_(&Janitor::Run, std::move(store), interval) {}

Janitor::~Janitor() {
  thread_.request_stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  }
  // Otherwise std::jthread joins on destruction.
}

void Janitor::Run(std::stop_token stop, std::shared_ptr<Store> store, std::chrono::nanoseconds interval) {
  using Clock = std::chrono::steady_clock;
  const auto step = std::chrono::duration_cast<Clock::duration>(interval);
  auto nextTick = Clock::now() + step;
  std::mutex mu;
  std::condition_variable_any wake;  // woken only by a stop request
  while (true) {
    {
      std::unique_lock lock(mu);
      // The predicate never holds: the wait ends at the tick or on a stop request.
      if (wake.wait_until(lock, stop, nextTick, [] { return false; }) || stop.stop_requested()) return;
    }
    store->DeleteExpired();
    // Like a ticker: keep the cadence, but drop ticks missed while cleaning ran long.
    nextTick += step;
    const auto now = Clock::now();
    if (nextTick <= now) nextTick = now + step;
  }
}

}  // namespace veil::cache
