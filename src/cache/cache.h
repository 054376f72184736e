#pragma once
// A thread-safe in-memory key/value store whose entries expire after a time, with an
// optional background cleaner that removes expired entries at a fixed interval and an
// optional callback for removed entries.
//
// Values are type-erased (std::any) and held by reference: the store keeps one shared,
// immutable copy made when the value is stored; Get and Items hand out references to it,
// never copies. Store a std::shared_ptr<T> to share a mutable object.
//
// Expirations are durations: 0 (DefaultExpiration) means the store's default, any
// negative value (NoExpiration) means never. An item whose instant has passed reads as
// absent but stays in memory until the cleaner, DeleteExpired or Delete removes it.

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace veil::cache {

inline constexpr std::chrono::nanoseconds NoExpiration{-1};
inline constexpr std::chrono::nanoseconds DefaultExpiration{0};

// A stored value; never null for a stored item.
using Value = std::shared_ptr<const std::any>;

struct Item {
  Value Object;
  // Instant of expiry in nanoseconds since the Unix epoch (wall clock); 0 = never.
  std::int64_t Expiration = 0;

  // Whether the item has an instant and it lies strictly before now.
  bool Expired() const;
};

// Result of GetWithExpiration. `value` is null when the key has no live item;
// `expiration` is empty for an item that never expires.
struct ValueWithExpiration {
  Value value;
  std::optional<std::chrono::system_clock::time_point> expiration;
};

// Called with the key and value of every item removed by Delete or DeleteExpired, after
// the store's lock is released, on the thread that removed it.
using EvictionCallback = std::function<void(const std::string& key, const Value& value)>;

class Store;

// The handle given to users. Copies share one store; when the last copy goes away the
// cleaner (if any) is stopped and joined.
class Cache {
 public:
  // Stores `value` under `key`, replacing any item.
  void Set(const std::string& key, std::any value, std::chrono::nanoseconds expiration) const;
  // Set with the store's default expiration.
  void SetDefault(const std::string& key, std::any value) const;
  // Stores only if the key holds no live item; otherwise throws veil::Error
  // "Item <key> already exists" and changes nothing.
  void Add(const std::string& key, std::any value, std::chrono::nanoseconds expiration) const;
  // Stores only if the key holds a live item; otherwise throws veil::Error
  // "Item <key> doesn't exist" and changes nothing.
  void Replace(const std::string& key, std::any value, std::chrono::nanoseconds expiration) const;

  // The live value under `key`, or null. Never removes anything.
  Value Get(const std::string& key) const;
  // Get, plus the expiry instant when the item has one.
  ValueWithExpiration GetWithExpiration(const std::string& key) const;
  // The live value under `key` as T (copied out of the std::any), if present and a T.
  template <typename T>
  std::optional<T> GetAs(const std::string& key) const {
    Value value = Get(key);
    if (!value) return std::nullopt;
    if (const T* typed = std::any_cast<T>(value.get())) return *typed;
    return std::nullopt;
  }

  // Removes the key (expired or not); calls the eviction callback if one is set and
  // the key was present.
  void Delete(const std::string& key) const;
  // Removes every expired item; calls the callback for each, in removal order.
  void DeleteExpired() const;
  // Sets, replaces or (with an empty function) clears the eviction callback.
  void OnEvicted(EvictionCallback callback) const;

  // A copy of the map of live items (values shared, not copied).
  std::unordered_map<std::string, Item> Items() const;
  // Number of items held, expired ones included.
  std::size_t ItemCount() const;
  // Removes everything without calling the callback.
  void Flush() const;

  // Whether a background cleaner runs for this store.
  bool HasJanitor() const;

 private:
  class Handle;
  explicit Cache(std::shared_ptr<Handle> handle);
  friend Cache New(std::chrono::nanoseconds, std::chrono::nanoseconds);

  std::shared_ptr<Handle> handle_;
};

// A store with the given default expiration (0 means never) and, when
// `cleanupInterval` > 0, a cleaner that calls DeleteExpired at that interval.
Cache New(std::chrono::nanoseconds defaultExpiration, std::chrono::nanoseconds cleanupInterval);

}  // namespace veil::cache
