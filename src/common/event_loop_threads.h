#pragma once
// Event loops of their own, each run by one thread from Run until stopped.

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace veil {

class EventLoopThreads {
 public:
  // The loops, not running yet: what uses them can be set up first.
  explicit EventLoopThreads(std::size_t count);
  // Stops and joins; the loops themselves, with whatever is left on them, go after.
  ~EventLoopThreads();
  EventLoopThreads(const EventLoopThreads&) = delete;
  EventLoopThreads& operator=(const EventLoopThreads&) = delete;

  std::vector<std::reference_wrapper<boost::asio::io_context>> Loops() const;

  // Starts a thread on each loop. Once only.
  void Run();

  // Stops the loops and waits for their threads. Whatever uses the loops may then be
  // destroyed on this thread, before the loops are. Idempotent.
  void Stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<WorkGuard> keepRunning_;
  std::vector<std::thread> threads_;
};

}  // namespace veil
