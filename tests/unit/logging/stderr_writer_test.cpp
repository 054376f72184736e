/*
 * Checks the queued writer behind standard error by pointing descriptor 2 at a pipe that nobody
 * empties at first. Each test sends a line too big for the pipe, waits until the pipe is full and
 * the writer is stuck on it, and then goes on from there. Once StartReading empties the pipe, the
 * text from Restore shows which lines got through and how dropped ones are reported. Restore has
 * to come after the writing is finished, since it puts the real standard error back.
 */
#include "logger/stderr_writer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "logger/logger.h"

namespace veil::logger {
namespace {

// Standard error turned into a pipe for the test's lifetime; what went into it.
class CapturedStderr {
 public:
  CapturedStderr() {
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
  }
  ~CapturedStderr() {
    // Restore leaves saved_ at -1, so this runs only when a test ended before calling it.
    if (saved_ >= 0) Restore();
    close(fds_[0]);
  }
  // Bytes waiting in the pipe.
  int Pending() const {
    int bytes = 0;
    // FIONREAD counts the bytes without taking them, so polling makes no room for the blocked
    // writer.
    ioctl(fds_[0], FIONREAD, &bytes);
    return bytes;
  }
  void StartReading() {
    reader_ = std::thread([this] {
      char buffer[65536];
      for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<std::size_t>(n));
    });
  }
  // Gives standard error back and returns everything written to the pipe.
  std::string Restore() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    // The dup2 above closed one write end and this closes the other. Only then can read return 0
    // and end the reader, so joining earlier would hang. The join also makes text_, which has no
    // lock, ready to be read.
    close(fds_[1]);
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

TEST(StderrWriter, LinesBeyondTheQueueAreCountedAndTheCountIsWritten) {
  CapturedStderr captured;
  {
    auto writer = NewStderrWriter([](std::size_t dropped) { return "dropped " + std::to_string(dropped) + "\n"; }, 4);
    // A line larger than the pipe holds keeps the writer busy until the test reads.
    const std::string big(200000, 'b');
    writer->Write(big + "\n");
    while (captured.Pending() < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 7; ++i) writer->Write("line " + std::to_string(i) + "\n");
    captured.StartReading();
  }  // the writer drains what it queued before it goes
  const std::string text = captured.Restore();
  EXPECT_EQ(text.size(), 200001 + 4 * 7 + std::string("dropped 3\n").size());
  EXPECT_NE(text.find("line 0\nline 1\nline 2\nline 3\ndropped 3\n"), std::string::npos);
  EXPECT_EQ(text.find("line 4"), std::string::npos);
}

TEST(StderrWriter, TheLoggersCountOfDroppedLinesIsAnEntryInItsLayout) {
  CapturedStderr captured;
  {
    Config config;
    config.Level = "info";
    config.Encoding = "json";
    config.ServiceName = "veilgate";
    Logger logger = NewLogger(config);
    logger.Log(Level::info, std::string(200000, 'b'), veil::SourceLocation::current());
    while (captured.Pending() < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::size_t i = 0; i < kStderrQueueLines + 3; ++i) logger.Log(Level::info, "x", veil::SourceLocation::current());
    captured.StartReading();
    logger.Sync();
  }
  const std::string text = captured.Restore();
  // The notice comes last and is expected to hold no nested object, so the last brace opens it.
  const std::size_t last = text.rfind('{');
  ASSERT_NE(last, std::string::npos);
  const std::string notice = text.substr(last);
  EXPECT_NE(notice.find("\"level\":\"warn\""), std::string::npos) << notice;
  EXPECT_NE(notice.find("\"msg\":\"3 entries dropped, standard error too slow\""), std::string::npos) << notice;
  EXPECT_NE(notice.find("\"service\":\"veilgate\""), std::string::npos) << notice;
}

TEST(StderrWriter, SyncGivesUpOnAStandardErrorNobodyReadsAndLosesNothing) {
  CapturedStderr captured;
  Config config;
  config.Level = "info";
  config.Encoding = "json";
  Logger logger = NewLogger(config);
  logger.Log(Level::info, std::string(200000, 'b'), veil::SourceLocation::current());
  logger.Log(Level::info, "after", veil::SourceLocation::current());
  while (captured.Pending() < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  logger.Sync();  // returns with the pipe still full
  // A full pipe here shows that the first Sync returned without waiting for a reader; the second
  // one must still deliver both entries.
  EXPECT_EQ(captured.Pending(), 65536);
  captured.StartReading();
  logger.Sync();  // now every line gets out
  const std::string text = captured.Restore();
  EXPECT_NE(text.find(std::string(200000, 'b')), std::string::npos);
  EXPECT_NE(text.find("\"msg\":\"after\""), std::string::npos) << text.substr(text.size() - 200);
}

}  // namespace
}  // namespace veil::logger
