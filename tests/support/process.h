#pragma once
// Runs a program to completion with the given arguments and standard input.

#include <string>
#include <vector>

namespace veil::testing {

struct ProcessOutcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::string& input = "");

// A program running beside the test, its output collected in files. The destructor
// kills it if it still runs.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Polls until standard output or error holds `text`, or the process has ended, or
  // `timeoutMs` passed. True when the text appeared.
  bool WaitForOutput(const std::string& text, int timeoutMs = 20000) const;
  // Sends `signal` to the process.
  void Signal(int signal) const;
  // Waits for the end (at most `timeoutMs`, then kills) and returns the exit status.
  int Wait(int timeoutMs = 20000);
  bool Running() const;
  std::string Out() const;
  std::string Err() const;

 private:
  int pid_ = -1;
  int status_ = -1;
  std::string outPath_, errPath_;
};

}  // namespace veil::testing
