#pragma once
// Standard error behind a bounded queue and one writer thread, so a request thread
// never waits on the terminal or a full pipe. When the queue is full the newest line
// is dropped and counted; the count is reported once the writer catches up, as an entry
// in the log's own layout.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "logger/logger.h"

namespace veil::logger {

// Lines queued at most before new ones are dropped.
inline constexpr std::size_t kStderrQueueLines = 16384;

// The line that reports `dropped` lines lost.
using DropNotice = std::function<std::string(std::size_t dropped)>;

std::shared_ptr<Sink> NewStderrWriter(DropNotice notice, std::size_t maxQueuedLines = kStderrQueueLines);

}  // namespace veil::logger
