/*
 * Keeps items in a hash map with an absolute expiry instant each, so a lifetime is turned into an
 * instant once, when the item is stored. The lower-case set, get and remove work on the map and
 * rely on the public methods to hold the lock. Expired items are filtered out on reading and
 * erased only by writers. Removals collect the values and a copy of the callback under the lock,
 * then call it after unlocking.
 */
#include "cache/store.h"

#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"

namespace veil::cache {

std::int64_t NowUnixNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The comparison is strict: with Expiration 1000 the item is live at 1000 and expired from 1001.
// Zero or less never expires.
bool Item::Expired() const { return Expiration > 0 && NowUnixNano() > Expiration; }

namespace {

// The same test against a given instant, so one pass over the map judges all items by a single
// clock reading.
bool ExpiredAt(const Item& item, std::int64_t now) { return item.Expiration > 0 && now > item.Expiration; }

}  // namespace

Store::Store(std::chrono::nanoseconds defaultExpiration, std::unordered_map<std::string, Item> items)
    : defaultExpiration_(defaultExpiration == DefaultExpiration ? NoExpiration : defaultExpiration),
      items_(std::move(items)) {}

// With a 5 s default, an argument of 0 gives now + 5,000,000,000, 2 s gives now + 2,000,000,000,
// and -1 gives 0, meaning never.
std::int64_t Store::InstantFor(std::chrono::nanoseconds expiration) const {
  if (expiration == DefaultExpiration) expiration = defaultExpiration_;
  if (expiration > std::chrono::nanoseconds::zero()) return NowUnixNano() + expiration.count();
  return 0;
}

// Replaces the value and the instant together, so a rewritten key does not keep its old expiry.
void Store::set(const std::string& key, Value value, std::int64_t instant) {
  items_.insert_or_assign(key, Item{std::move(value), instant});
}

// The pointer refers into items_ and is valid only while the caller keeps its lock. An expired
// item is reported as null but not erased, which lets callers holding only the shared lock use
// this.
const Item* Store::get(const std::string& key) const {
  const auto it = items_.find(key);
  if (it == items_.end() || it->second.Expired()) return nullptr;
  return &it->second;
}

// An empty result means either that the key was absent or that no callback is set; in the second
// case the item is still erased.
std::optional<Value> Store::remove(const std::string& key) {
  const auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  std::optional<Value> old;
  if (onEvicted_) old = std::move(it->second.Object);
  items_.erase(it);
  return old;
}

void Store::Set(const std::string& key, Value value, std::chrono::nanoseconds expiration) {
  // Computed before locking, so time spent waiting for the lock counts towards the item's
  // lifetime.
  const std::int64_t instant = InstantFor(expiration);
  std::unique_lock lock(mu_);
  set(key, std::move(value), instant);
}

void Store::Add(const std::string& key, Value value, std::chrono::nanoseconds expiration) {
  const std::int64_t instant = InstantFor(expiration);
  std::unique_lock lock(mu_);
  // The check and the write share one exclusive lock, so two concurrent Adds of a key cannot both
  // succeed. An expired item counts as absent and is overwritten.
  if (get(key) != nullptr) throw Error(fmt::format("Item {} already exists", key));
  set(key, std::move(value), instant);
}

void Store::Replace(const std::string& key, Value value, std::chrono::nanoseconds expiration) {
  const std::int64_t instant = InstantFor(expiration);
  std::unique_lock lock(mu_);
  // An expired item still in the map counts as missing, so it cannot be revived this way.
  if (get(key) == nullptr) throw Error(fmt::format("Item {} doesn't exist", key));
  set(key, std::move(value), instant);
}

Value Store::Get(const std::string& key) const {
  std::shared_lock lock(mu_);
  const Item* item = get(key);
  // The shared pointer is copied under the lock, so the value stays alive for the caller even if
  // the key is deleted afterwards.
  return item ? item->Object : nullptr;
}

ValueWithExpiration Store::GetWithExpiration(const std::string& key) const {
  std::shared_lock lock(mu_);
  const Item* item = get(key);
  if (item == nullptr) return {};
  ValueWithExpiration result{item->Object, std::nullopt};
  if (item->Expiration > 0) {
    // The clock's own tick may be coarser than a nanosecond, hence the explicit cast.
    result.expiration = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(item->Expiration)));
  }
  return result;
}

void Store::Delete(const std::string& key) {
  std::optional<Value> evicted;
  EvictionCallback callback;
  {
    std::unique_lock lock(mu_);
    evicted = remove(key);
    // Copied under the lock because OnEvicted may replace it at any time. A value in evicted
    // implies that a callback was set, so the call below never meets an empty function.
    if (evicted) callback = onEvicted_;
  }
  if (evicted) callback(key, *evicted);
}

void Store::DeleteExpired() {
  // Read once before locking; an item that expires during the wait or the sweep is left for a
  // later run.
  const std::int64_t now = NowUnixNano();
  std::vector<std::pair<std::string, Value>> evicted;
  EvictionCallback callback;
  {
    std::unique_lock lock(mu_);
    for (auto it = items_.begin(); it != items_.end();) {
      if (!ExpiredAt(it->second, now)) {
        ++it;
        continue;
      }
      // The key is copied and the value moved out before the erase destroys both. Without a
      // callback nothing is collected.
      if (onEvicted_) evicted.emplace_back(it->first, std::move(it->second.Object));
      // Erasing invalidates only this iterator, so the loop continues from the one returned.
      it = items_.erase(it);
    }
    if (!evicted.empty()) callback = onEvicted_;
  }
  for (const auto& [key, value] : evicted) callback(key, value);
}

void Store::OnEvicted(EvictionCallback callback) {
  std::unique_lock lock(mu_);
  onEvicted_ = std::move(callback);
}

std::unordered_map<std::string, Item> Store::Items() const {
  std::shared_lock lock(mu_);
  const std::int64_t now = NowUnixNano();
  // Sized for all items, expired ones included, so filling the copy needs no rehash.
  std::unordered_map<std::string, Item> copy(items_.size());
  for (const auto& [key, item] : items_) {
    if (!ExpiredAt(item, now)) copy.emplace(key, item);
  }
  return copy;
}

std::size_t Store::ItemCount() const {
  std::shared_lock lock(mu_);
  return items_.size();
}

void Store::Flush() {
  std::unordered_map<std::string, Item> old;
  {
    std::unique_lock lock(mu_);
    // Swapping takes constant time, so the lock is held only briefly however many items there are.
    old.swap(items_);
  }
  // `old` is destroyed here, outside the lock, in case a value's destructor uses the store.
}

}  // namespace veil::cache
