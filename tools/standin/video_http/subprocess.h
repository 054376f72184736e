#pragma once
// Runs a helper program to completion (no shell involved), for the PostgreSQL tools.

#include <string>
#include <vector>

namespace veil::standin {

struct CommandOutcome {
  int status = -1;     // exit status, or 128 + signal number
  std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] (looked up in PATH when it holds no "/") with the given arguments.
// Throws veil::Error when the program cannot be started at all.
CommandOutcome RunCommand(const std::vector<std::string>& argv);

// Runs the command and throws veil::Error naming the command and its output when it
// ends with a status other than 0.
std::string RunCommandOrThrow(const std::vector<std::string>& argv);

// A helper program that waits for its standard input to close and then runs. Its
// input is a pipe held only by this process, so it also runs when this process dies
// without unwinding (a crash, an abort): the way to clean up after such an end.
class DeathWatch {
 public:
  // Starts argv[0] with the pipe as its standard input. Throws veil::Error.
  explicit DeathWatch(const std::vector<std::string>& argv);
  // Closes the pipe (the helper runs now) and waits for the helper to finish.
  ~DeathWatch();
  DeathWatch(const DeathWatch&) = delete;
  DeathWatch& operator=(const DeathWatch&) = delete;

 private:
  int pid_ = -1;
  int writeFd_ = -1;
};

}  // namespace veil::standin
