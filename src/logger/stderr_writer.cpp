#include "logger/stderr_writer.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "logger/write_lines.h"

namespace veil::logger {
namespace {

class StderrWriter final : public Sink {
 public:
  StderrWriter(DropNotice notice, std::size_t maxQueued)
      : notice_(std::move(notice)), maxQueued_(maxQueued), thread_([this] { Run(); }) {}

  ~StderrWriter() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();  // drains what is queued first
  }

  void Flush(std::chrono::milliseconds limit) noexcept override {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
  }

  void Write(std::string_view line) noexcept override {
    bool wasEmpty = false;
    try {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= maxQueued_) {
        ++dropped_;
        return;
      }
      wasEmpty = queue_.empty();
      queue_.emplace_back(line);
    } catch (...) {
      return;  // out of memory: the line is lost, the caller is not
    }
    // The writer sleeps only on an empty queue: waking it for every line would cost a
    // system call per line while it is busy writing anyway.
    if (wasEmpty) wake_.notify_one();
  }

 private:
  void Run() {
    std::deque<std::string> batch;
    for (;;) {
      std::size_t dropped = 0;
      bool stop = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        batch.swap(queue_);
        writing_ = true;
        dropped = dropped_;
        dropped_ = 0;
        stop = stopping_ && batch.empty();
      }
      if (dropped > 0) {
        try {
          batch.push_back(notice_(dropped));
        } catch (...) {
          // Out of memory: the count goes with the lines.
        }
      }
      WriteLines(STDERR_FILENO, batch);
      batch.clear();
      {
        std::lock_guard lock(mutex_);
        writing_ = false;
      }
      drained_.notify_all();
      if (stop) return;
    }
  }

  const DropNotice notice_;
  const std::size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  bool writing_ = false;
  std::deque<std::string> queue_;
  std::size_t dropped_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Sink> NewStderrWriter(DropNotice notice, std::size_t maxQueuedLines) {
  return std::make_shared<StderrWriter>(std::move(notice), maxQueuedLines);
}

}  // namespace veil::logger
