/*
 * Runs external programs through posix_spawnp, which searches PATH and passes arguments without a
 * shell. RunCommand waits for its program and hands back the exit status with the combined output;
 * RunCommandOrThrow turns a non-zero status into an Error. DeathWatch instead leaves its program
 * running beside this process, with a pipe as its standard input. Nothing is written to that pipe:
 * its end of file is the signal, given by the destructor or by the kernel when this process dies.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/error.h"

extern char** environ;

namespace veil::standin {

namespace {

std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& arg : argv) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

}  // namespace

CommandOutcome RunCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) throw Error("run command: no program given");
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw Error(fmt::format("run {}: pipe: {}", argv[0], std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies, so the child keeps just these two and loses the
  // original pipe descriptors at exec.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before reading, or the loop below would never see end of file.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    throw Error(fmt::format("run {}: {}", argv[0], std::strerror(rc)));
  }

  CommandOutcome outcome;
  char buffer[4096];
  // Draining before waitpid keeps a child with much output from blocking on a full pipe. The loop
  // ends once all holders of the write end are gone, including background processes that inherited
  // it.
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      outcome.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as shells do: SIGKILL (9) gives 137.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

std::string RunCommandOrThrow(const std::vector<std::string>& argv) {
  CommandOutcome outcome = RunCommand(argv);
  if (outcome.status != 0) {
    throw Error(fmt::format("{} failed with status {}: {}", Joined(argv), outcome.status, outcome.output));
  }
  return outcome.output;
}

DeathWatch::DeathWatch(const std::vector<std::string>& argv) {
  if (argv.empty()) throw Error("death watch: no program given");
  int pipeFds[2];
  // Close-on-exec, so that no other child (a server started later) holds the pipe open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw Error(fmt::format("death watch: pipe: {}", std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Its own process group, so that a terminal's Ctrl-C does not stop it before the
  // clean-up it is there for.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeFds[0]);
  if (rc != 0) {
    close(pipeFds[1]);
    throw Error(fmt::format("death watch {}: {}", argv[0], std::strerror(rc)));
  }
  pid_ = pid;
  writeFd_ = pipeFds[1];
}

DeathWatch::~DeathWatch() {
  // Closing the last write end ends the helper's input; the wait then blocks until its program has
  // finished, so a caller can rely on the clean-up being over.
  close(writeFd_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace veil::standin
