#pragma once
// A small per-request key/value store of typed values.

#include <any>
#include <map>
#include <string>
#include <string_view>

namespace veil::http {

class Store {
 public:
  void Set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }

  // The value under `key` when it is held and is a T; nullptr otherwise.
  template <typename T>
  const T* Get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return nullptr;
    return std::any_cast<T>(&it->second);
  }

  bool Has(std::string_view key) const { return values_.find(key) != values_.end(); }

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

}  // namespace veil::http
