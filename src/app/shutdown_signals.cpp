/*
 * Takes SIGTERM and SIGINT on a watcher thread, which runs the stored action on the first one; an
 * action set after that runs on the thread that sets it.
 */
#include "app/shutdown_signals.h"

#include <signal.h>

#include <ctime>

namespace veil::app {
namespace {

sigset_t ShutdownSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockShutdownSignals() {
  sigset_t set = ShutdownSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// watcher_ is declared last, so the mutexes and flags exist before its thread uses them.
ShutdownSignals::ShutdownSignals() : watcher_([this] { Watch(); }) {}

ShutdownSignals::~ShutdownSignals() {
  stopping_ = true;
  watcher_.join();
}

void ShutdownSignals::OnShutdown(std::function<void()> action) {
  bool runNow;
  {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
    runNow = requested_.load();
  }
  if (runNow) Trigger();
}

void ShutdownSignals::Forget() {
  {
    std::lock_guard lock(mutex_);
    action_ = nullptr;
  }
  // Trigger copies the action while holding running_, so past this lock no old copy can still run.
  // The action itself must not call Forget.
  std::lock_guard wait(running_);
}

void ShutdownSignals::Trigger() {
  std::lock_guard run(running_);
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    action = action_;
  }
  if (action) action();
}

void ShutdownSignals::Watch() {
  const sigset_t set = ShutdownSet();
  const timespec tick{0, 200'000'000};  // how often the watcher notices its own end
  while (!stopping_) {
    siginfo_t info{};
    // A timeout is negative too, so stopping_ is rechecked about every 200 ms.
    if (sigtimedwait(&set, &info, &tick) < 0) continue;
    // A stop under way is not started again by the next signal.
    if (requested_.exchange(true)) continue;
    Trigger();
  }
}

}  // namespace veil::app
