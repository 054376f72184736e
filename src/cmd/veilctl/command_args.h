#pragma once
// Option parsing shared by veilctl's subcommands: "-config FILE" (or -config=FILE, or with
// two hyphens), "--plain" where allowed, and positional values.

#include <stdexcept>
#include <ostream>
#include <string>
#include <string_view>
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

// "-h", "-help" or "--help": the usage text is the answer, with status 0.
struct HelpRequested : UsageError {
  HelpRequested() : UsageError("help requested") {}
};

bool IsHelpFlag(std::string_view arg);

// Throws UsageError for a flag it does not know, HelpRequested for a help flag.
CommandArgs ParseCommandArgs(Args args, bool allowPlain);

// The answer to `e` for `command`: the usage on `out` and 0 for a help request, else the
// mistake and the usage on `err` and 2.
int AnswerUsage(const UsageError& e, std::string_view command, std::string_view usage, std::ostream& out,
                std::ostream& err);

}  // namespace veil::cmd
