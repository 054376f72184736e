#pragma once
// A small per-request key/value store of typed values.

#include <algorithm>
#include <any>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veil::http {

// A request holds a handful of values at most: a short list searched from the front costs
// less than a tree, whose every value took an allocation of its own.
class Store {
 public:
  void Set(std::string key, std::any value) {
    if (auto* held = Find(key)) {
      held->second = std::move(value);
      return;
    }
    if (values_.empty()) values_.reserve(kRoomFirst);
    values_.emplace_back(std::move(key), std::move(value));
  }

  // The value under `key` when it is held and is a T; nullptr otherwise. The pointer holds
  // until the next Set.
  template <typename T>
  const T* Get(std::string_view key) const {
    const auto* held = Find(key);
    return held ? std::any_cast<T>(&held->second) : nullptr;
  }

  bool Has(std::string_view key) const { return Find(key) != nullptr; }

 private:
  using Entry = std::pair<std::string, std::any>;
  static constexpr std::size_t kRoomFirst = 4;

  Entry* Find(std::string_view key) {
    auto it = std::find_if(values_.begin(), values_.end(), [key](const Entry& e) { return e.first == key; });
    return it == values_.end() ? nullptr : &*it;
  }
  const Entry* Find(std::string_view key) const { return const_cast<Store*>(this)->Find(key); }

  std::vector<Entry> values_;
};

}  // namespace veil::http
