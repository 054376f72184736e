#pragma once
// Per-thread scratch strings that hot paths reuse between calls instead of allocating.

#include <cstddef>
#include <string>

namespace veil {

// Gives a scratch string's memory back when it goes out of use after an unusually large
// value, so that one big value does not stay pinned on every thread for good.
struct ScratchTrim {
  static constexpr std::size_t kKeep = 64 * 1024;
  std::string& scratch;
  ~ScratchTrim() {
    if (scratch.capacity() > kKeep) std::string().swap(scratch);
  }
};

}  // namespace veil
