#include "app/library_tuning.h"

#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace veil::app {
namespace {

// Runs the probe with GLIBC_TUNABLES as given (nullopt: unset) and returns its report.
std::string RunProbe(const std::optional<std::string>& tunables) {
  std::string command = "env -u PROBE_RUNS -u GLIBC_TUNABLES ";
  if (tunables) command += "GLIBC_TUNABLES='" + *tunables + "' ";
  command += std::string("'") + VEIL_TUNABLES_PROBE + "' one 'two words'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  if (status != 0) out += "exit status " + std::to_string(status);
  return out;
}

// The process keeps its name across the restart (the kernel keeps 15 characters of it).
std::string Report(int runs, const std::string& tunables) {
  return "runs=" + std::to_string(runs) + "\nname=allocator_tunab\nargs=one|two words\ntunables=" + tunables + "\n";
}

TEST(AllocatorTunables, AddedOnceUnlessTheOperatorTunedTheAllocator) {
  const std::string ours = kAllocatorTunables;
  struct Case {
    std::optional<std::string> environment;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, Report(2, ours)},                                       // restarted once with ours
      {"", Report(2, ours)},                                                 // set but empty
      {"glibc.pthread.rseq=0", Report(2, "glibc.pthread.rseq=0:" + ours)},  // other tunables kept
      {"glibc.malloc.tcache_count=3", Report(1, "glibc.malloc.tcache_count=3")},  // the operator's stand
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunProbe(c.environment), c.expected) << (c.environment ? *c.environment : "(unset)");
  }
}

}  // namespace
}  // namespace veil::app
