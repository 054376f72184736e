#include "logger/write_lines.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace veil::logger {
namespace {

std::string Joined(const std::deque<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line;
  return all;
}

// Lines of many sizes, empty ones among them, more than one system call can take.
std::deque<std::string> ManyLines() {
  std::deque<std::string> lines;
  for (int i = 0; i < IOV_MAX * 2 + 7; ++i) {
    lines.push_back(i % 5 == 0 ? std::string() : "line " + std::to_string(i) + std::string(i % 37, 'x') + "\n");
  }
  return lines;
}

// A descriptor that takes little at a time: at most three pieces and eleven bytes per
// call, and every fourth call is interrupted before it writes anything.
struct Trickle {
  static inline std::string received;
  static inline int calls = 0;
  static inline int largestCount = 0;
  static ssize_t Writev(int, const iovec* pieces, int count) {
    largestCount = std::max(largestCount, count);
    if (++calls % 4 == 0) {
      errno = EINTR;
      return -1;
    }
    std::size_t budget = 11;
    ssize_t written = 0;
    for (int i = 0; i < count && i < 3 && budget > 0; ++i) {
      const std::size_t take = std::min(budget, pieces[i].iov_len);
      received.append(static_cast<const char*>(pieces[i].iov_base), take);
      written += static_cast<ssize_t>(take);
      budget -= take;
    }
    return written;
  }
};

TEST(WriteLines, ResumesShortAndInterruptedWritesInOrder) {
  const auto lines = ManyLines();
  Trickle::received.clear();
  WriteLines(-1, lines, &Trickle::Writev);
  EXPECT_EQ(Trickle::received, Joined(lines));
  EXPECT_LE(Trickle::largestCount, IOV_MAX);
}

TEST(WriteLines, DeliversEveryLineThroughAPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const auto lines = ManyLines();
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  });
  WriteLines(ends[1], lines);
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(got, Joined(lines));
}

// A descriptor that fails for good, or (when `takesNothing`) accepts no byte at all.
struct Broken {
  static inline int calls = 0;
  static inline bool takesNothing = false;
  static ssize_t Writev(int, const iovec*, int) {
    ++calls;
    if (takesNothing) return 0;
    errno = EIO;
    return -1;
  }
};

TEST(WriteLines, GivesUpOnAFailingOrStuckDescriptorAndSkipsEmptyLines) {
  Broken::calls = 0;
  WriteLines(-1, ManyLines(), &Broken::Writev);
  EXPECT_EQ(Broken::calls, 1);
  WriteLines(-1, {"", "", ""}, &Broken::Writev);  // nothing to write: no call at all
  EXPECT_EQ(Broken::calls, 1);
  Broken::takesNothing = true;
  WriteLines(-1, ManyLines(), &Broken::Writev);  // gives up instead of spinning
  EXPECT_EQ(Broken::calls, 2);
  Broken::takesNothing = false;
}

}  // namespace
}  // namespace veil::logger
