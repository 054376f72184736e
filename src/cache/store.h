#pragma once
// The store behind a Cache handle: the item map, its readers/writer lock and the
// eviction callback. Readers share the lock; writers hold it alone; callbacks always
// run after the lock is released, so they may call the store again.

#include <any>
#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "cache/cache.h"

namespace veil::cache {

class Store {
 public:
  // A default expiration of 0 becomes "never".
  Store(std::chrono::nanoseconds defaultExpiration, std::unordered_map<std::string, Item> items);

  void Set(const std::string& key, Value value, std::chrono::nanoseconds expiration);
  void Add(const std::string& key, Value value, std::chrono::nanoseconds expiration);
  void Replace(const std::string& key, Value value, std::chrono::nanoseconds expiration);
  Value Get(const std::string& key) const;
  ValueWithExpiration GetWithExpiration(const std::string& key) const;
  void Delete(const std::string& key);
  void DeleteExpired();
  void OnEvicted(EvictionCallback callback);
  std::unordered_map<std::string, Item> Items() const;
  std::size_t ItemCount() const;
  void Flush();

 private:
  // Expiry instant (ns since the epoch, 0 = never) for an expiration argument.
  std::int64_t InstantFor(std::chrono::nanoseconds expiration) const;
  // The following run under a lock the caller holds.
  void set(const std::string& key, Value value, std::int64_t instant);
  const Item* get(const std::string& key) const;
  std::optional<Value> remove(const std::string& key);

  const std::chrono::nanoseconds defaultExpiration_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Item> items_;
  EvictionCallback onEvicted_;
};

// Wall-clock now in nanoseconds since the Unix epoch.
std::int64_t NowUnixNano();

}  // namespace veil::cache
