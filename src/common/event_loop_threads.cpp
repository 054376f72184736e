#include "common/event_loop_threads.h"

namespace veil {

EventLoopThreads::EventLoopThreads(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
    keepRunning_.push_back(boost::asio::make_work_guard(*loops_.back()));
  }
}

void EventLoopThreads::Run() {
  for (auto& loop : loops_) threads_.emplace_back([io = loop.get()] { io->run(); });
}

EventLoopThreads::~EventLoopThreads() { Stop(); }

std::vector<std::reference_wrapper<boost::asio::io_context>> EventLoopThreads::Loops() const {
  std::vector<std::reference_wrapper<boost::asio::io_context>> loops;
  for (const auto& loop : loops_) loops.push_back(*loop);
  return loops;
}

void EventLoopThreads::Stop() {
  keepRunning_.clear();
  for (auto& loop : loops_) loop->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace veil
