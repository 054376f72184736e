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

}  // namespace veil::testing
