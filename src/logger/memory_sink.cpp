/*
 * Keeps written lines in memory behind a mutex, so several threads can write while another reads.
 */
#include <mutex>

#include "logger/logger.h"

namespace veil::logger {

struct MemorySink::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

MemorySink::MemorySink() : state_(std::make_shared<State>()) {}

void MemorySink::Write(std::string_view line) noexcept {
  try {
    std::lock_guard lock(state_->mutex);
    state_->lines.emplace_back(line);
  } catch (...) {
  }
}

// Returns a copy made under the lock, so the caller can walk it while writes go on.
std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::string MemorySink::Text() const {
  std::string text;
  for (const auto& line : Lines()) text += line;
  return text;
}

}  // namespace veil::logger
