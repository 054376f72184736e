#pragma once
// Option parsing shared by veilctl's subcommands: "-config FILE" (or -config=FILE, or with
// two hyphens), "--plain" where allowed, and positional values.

#include <stdexcept>
#include <string>
#include <vector>

#include "cmd/veilctl/commands.h"

namespace veil::cmd {

struct CommandArgs {
  std::string configPath;
  bool plain = false;
  std::vector<std::string> values;
};

// A usage mistake; veilctl answers it with the usage text and status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

CommandArgs ParseCommandArgs(Args args, bool allowPlain);

}  // namespace veil::cmd
