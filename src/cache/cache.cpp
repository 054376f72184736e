/*
 * Puts the public cache interface in front of one store that all copies of a Cache share. New
 * builds the store and a handle around it, and the handle may also own a cleaner that runs against
 * the same store. Values arrive as std::any and are wrapped once here, before the store is called;
 * locking, expiry and eviction are left to the store.
 */
#include "cache/cache.h"

#include <utility>

#include "cache/janitor.h"
#include "cache/store.h"

namespace veil::cache {

// What every copy of a Cache shares. Destroyed with the last copy, which stops the
// cleaner before the handle's reference to the store goes away.
class Cache::Handle {
 public:
  Handle(std::shared_ptr<Store> store, std::chrono::nanoseconds cleanupInterval) : store_(std::move(store)) {
    // A zero or negative interval leaves janitor_ null, and expired items are then not removed in
    // the background.
    if (cleanupInterval > std::chrono::nanoseconds::zero()) {
      janitor_ = std::make_unique<Janitor>(store_, cleanupInterval);
    }
  }

  Store& store() const { return *store_; }
  bool hasJanitor() const { return janitor_ != nullptr; }

 private:
  std::shared_ptr<Store> store_;
  // Must stay declared after store_: members are destroyed in reverse order, so the cleaner goes
  // first.
  std::unique_ptr<Janitor> janitor_;
};

namespace {

// Even an empty std::any becomes a non-null pointer, so a null result from Get can only mean that
// the key has no live item.
Value Wrap(std::any value) { return std::make_shared<const std::any>(std::move(value)); }

}  // namespace

Cache New(std::chrono::nanoseconds defaultExpiration, std::chrono::nanoseconds cleanupInterval) {
  auto store = std::make_shared<Store>(defaultExpiration, std::unordered_map<std::string, Item>{});
  return Cache(std::make_shared<Cache::Handle>(std::move(store), cleanupInterval));
}

Cache::Cache(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

// Const although it changes the store: only the handle pointer is const here, not what it points
// to.
void Cache::Set(const std::string& key, std::any value, std::chrono::nanoseconds expiration) const {
  handle_->store().Set(key, Wrap(std::move(value)), expiration);
}

void Cache::SetDefault(const std::string& key, std::any value) const {
  // DefaultExpiration is 0, which the store's InstantFor swaps for its own default.
  handle_->store().Set(key, Wrap(std::move(value)), DefaultExpiration);
}

void Cache::Add(const std::string& key, std::any value, std::chrono::nanoseconds expiration) const {
  handle_->store().Add(key, Wrap(std::move(value)), expiration);
}

void Cache::Replace(const std::string& key, std::any value, std::chrono::nanoseconds expiration) const {
  handle_->store().Replace(key, Wrap(std::move(value)), expiration);
}

Value Cache::Get(const std::string& key) const { return handle_->store().Get(key); }

ValueWithExpiration Cache::GetWithExpiration(const std::string& key) const {
  return handle_->store().GetWithExpiration(key);
}

void Cache::Delete(const std::string& key) const { handle_->store().Delete(key); }

void Cache::DeleteExpired() const { handle_->store().DeleteExpired(); }

void Cache::OnEvicted(EvictionCallback callback) const { handle_->store().OnEvicted(std::move(callback)); }

std::unordered_map<std::string, Item> Cache::Items() const { return handle_->store().Items(); }

std::size_t Cache::ItemCount() const { return handle_->store().ItemCount(); }

void Cache::Flush() const { handle_->store().Flush(); }

bool Cache::HasJanitor() const { return handle_->hasJanitor(); }

}  // namespace veil::cache
