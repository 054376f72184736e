#pragma once
// Per-thread scratch buffers that hot paths reuse between calls instead of allocating.

#include <cstddef>

namespace veil {

// Gives a scratch buffer's memory back when it goes out of use after an unusually large
// value, so that one big value does not stay pinned on every thread for good. Works for
// any container with capacity() and swap (strings, vectors).
template <typename Container>
struct ScratchTrim {
  static constexpr std::size_t kKeepBytes = 64 * 1024;
  Container& scratch;
  ~ScratchTrim() {
    if (scratch.capacity() * sizeof(typename Container::value_type) > kKeepBytes) Container().swap(scratch);
  }
};
template <typename Container>
ScratchTrim(Container&) -> ScratchTrim<Container>;

}  // namespace veil
