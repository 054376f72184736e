#pragma once
// A named child logger built only when something is written through it. A request's
// handler names its logger after the request's path, yet nearly every request writes
// nothing: naming it up front cost two allocations and a string build on each.

#include <optional>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace veil::logger {

class LazyChild {
 public:
  // The child is named `prefix` followed by `suffix`; both texts and `parent` must
  // outlive this value. With neither, the child is the parent as it is.
  explicit LazyChild(const Logger& parent, std::string_view prefix = {}, std::string_view suffix = {})
      : parent_(parent), prefix_(prefix), suffix_(suffix) {}

  LazyChild(const LazyChild&) = delete;
  LazyChild& operator=(const LazyChild&) = delete;

  // The child, named on the first call.
  const Logger& Get() const {
    if (!child_) {
      std::string name;
      name.reserve(prefix_.size() + suffix_.size());
      name += prefix_;
      name += suffix_;
      child_ = parent_.Named(name);
    }
    return *child_;
  }

 private:
  const Logger& parent_;
  std::string_view prefix_;
  std::string_view suffix_;
  mutable std::optional<Logger> child_;
};

}  // namespace veil::logger
