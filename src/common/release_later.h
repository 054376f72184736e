#pragma once
// Letting go of what spawned work still touches after its completion has run.

#include <memory>
#include <utility>

#include <boost/asio/post.hpp>

namespace veil {

// Work spawned with a cancellation slot clears that slot only after its completion
// handler has run, so the signal behind the slot (or whatever holds it) must outlive
// that step: this releases `held` in a later step on `executor`, the work's own.
template <typename Executor, typename T>
void ReleaseLater(const Executor& executor, std::shared_ptr<T> held) {
  boost::asio::post(executor, [held = std::move(held)] {});
}

}  // namespace veil
