// Calls RestartWithAllocatorTunables as the gateway's main does, then reports how many
// times main was entered in this process, its name, the arguments it ended with and
// GLIBC_TUNABLES.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/library_tuning.h"

int main(int argc, char** argv) {
  const char* before = std::getenv("PROBE_RUNS");
  const int run = (before ? std::atoi(before) : 0) + 1;
  setenv("PROBE_RUNS", std::to_string(run).c_str(), 1);

  veil::app::RestartWithAllocatorTunables(argv);

  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? "|" : "") + std::string(argv[i]);
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("runs=%d\nname=%s\nargs=%s\ntunables=%s\n", run, name.c_str(), args.c_str(),
              tunables ? tunables : "(unset)");
  return 0;
}
