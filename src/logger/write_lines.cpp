#include "logger/write_lines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace veil::logger {

void WriteLines(int fd, const std::deque<std::string>& lines, WritevFunction writev) {
  std::vector<iovec> pieces;
  pieces.reserve(std::min<std::size_t>(lines.size(), IOV_MAX));
  auto next = lines.begin();
  std::size_t offset = 0;  // bytes of *next already written
  while (next != lines.end()) {
    pieces.clear();
    std::size_t pieceOffset = offset;
    for (auto it = next; it != lines.end() && pieces.size() < IOV_MAX; ++it) {
      if (it->size() > pieceOffset) {
        pieces.push_back({const_cast<char*>(it->data()) + pieceOffset, it->size() - pieceOffset});
      }
      pieceOffset = 0;
    }
    if (pieces.empty()) return;  // only empty lines were left
    const ssize_t n = writev(fd, pieces.data(), static_cast<int>(pieces.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;  // takes nothing although bytes were offered: asking again would spin
    // Step past what was written: whole lines, then part of the next one.
    auto written = static_cast<std::size_t>(n);
    while (next != lines.end() && written >= next->size() - offset) {
      written -= next->size() - offset;
      offset = 0;
      ++next;
    }
    offset += written;
  }
}

}  // namespace veil::logger
