#pragma once
// Writing queued log lines to a descriptor: in order, a batch per system call, without
// first copying them into one buffer.

#include <sys/types.h>
#include <sys/uio.h>

#include <deque>
#include <string>

namespace veil::logger {

using WritevFunction = ssize_t (*)(int fd, const iovec* pieces, int count);

// Writes every line, resuming after short writes and interruptions. Gives up at the
// first other error, or when the descriptor takes nothing: it is where failures would
// have been reported.
void WriteLines(int fd, const std::deque<std::string>& lines, WritevFunction writev = ::writev);

}  // namespace veil::logger
