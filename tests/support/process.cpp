/*
 * Starts child programs with fork and execv and hands back their exit status and output, in two
 * ways. RunProcess blocks: it moves input and output through three pipes in one poll loop and
 * reaps the child before it returns. BackgroundProcess leaves the child running and writing to two
 * temporary files, which Out and Err read again from the start on each call. Its status_ stays
 * negative until Wait reaps the child; Running and Wait look at it first, so neither queries the
 * pid after that.
 */
#include "process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_certs.h"

namespace veil::testing {

ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child keeps only descriptors 0 to 2. A leftover copy of in[1] would hold its own
    // standard input open, so it would never read end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  // While the parent held out[1] or err[1], its reads could never reach end of file and the loop
  // below would not end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::size_t written = 0;
  // With nothing to send, the child gets end of file at once.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  ProcessOutcome outcome;
  // poll ignores negative descriptors, so setting an entry to -1 retires it without moving the
  // others.
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open = 2;
  while (open > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and retires the
      // entry.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing after the last byte is what gives the child its end of file.
      if (n <= 0 || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  static int counter = 0;
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
  // Both files must exist before the fork, because the child opens them without O_CREAT.
  outPath_ = WriteTempFile("bg-" + tag + ".out", "");
  errPath_ = WriteTempFile("bg-" + tag + ".err", "");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The test process may block signals in its threads; the program gets a clean mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // putenv keeps the pointer instead of copying, which works here because execv follows while
    // extraEnv is still alive. Entries have the form NAME=value.
    for (const auto& entry : extraEnv) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv must be non-empty and start with a path.
    execv(args[0], args.data());
    _exit(127);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(5000);
  }
}

bool BackgroundProcess::Running() const {
  if (status_ >= 0) return false;
  // With WNOHANG, waitid also succeeds when the child has not ended. The zeroed si_pid is what
  // tells the two cases apart.
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by Wait.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

bool BackgroundProcess::WaitForOutput(const std::string& text, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (Out().find(text) != std::string::npos || Err().find(text) != std::string::npos) return true;
    // Search once more after the end: the text may have been written between the search above and
    // this check.
    if (!Running()) return Out().find(text) != std::string::npos || Err().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void BackgroundProcess::Signal(int signal) const { kill(pid_, signal); }

int BackgroundProcess::Wait(int timeoutMs) {
  if (status_ >= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // SIGKILL cannot be caught, so the blocking waitpid returns. The status is then normally 128 +
    // 9 = 137.
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::string BackgroundProcess::Out() const { return Slurp(outPath_); }
std::string BackgroundProcess::Err() const { return Slurp(errPath_); }

}  // namespace veil::testing
