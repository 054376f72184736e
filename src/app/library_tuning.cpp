#include "app/library_tuning.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <absl/synchronization/mutex.h>

namespace veil::app {

void DisableMutexDeadlockDetection() { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

void RestartWithAllocatorTunables(char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return;
  constexpr const char* kVariable = "GLIBC_TUNABLES";
  std::optional<std::string> before;
  if (const char* value = std::getenv(kVariable)) before = value;
  if (before && before->find("glibc.malloc.") != std::string::npos) return;

  // The program's own file by its real name: run as /proc/self/exe, the process would be
  // called "exe" in ps, top and pkill.
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return;
  program[length] = '\0';

  const std::string tuned = before && !before->empty() ? *before + ":" + kAllocatorTunables : kAllocatorTunables;
  if (setenv(kVariable, tuned.c_str(), 1) != 0) return;
  execv(program, argv);
  // Still here: the restart failed. Leave no setting behind that this process does not have.
  if (before) {
    setenv(kVariable, before->c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
}

}  // namespace veil::app
