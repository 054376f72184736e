#include "cmd/veilctl/command_args.h"

namespace veil::cmd {

bool IsHelpFlag(std::string_view arg) { return arg == "-h" || arg == "-help" || arg == "--help" || arg == "--h"; }

int AnswerUsage(const UsageError& e, std::string_view command, std::string_view usage, std::ostream& out,
                std::ostream& err) {
  if (dynamic_cast<const HelpRequested*>(&e) != nullptr) {
    out << usage;
    return 0;
  }
  err << command << ": " << e.what() << "\n" << usage;
  return 2;
}

CommandArgs ParseCommandArgs(Args args, bool allowPlain) {
  CommandArgs parsed;
  bool onlyValues = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyValues || arg.empty() || arg[0] != '-' || arg == "-") {
      parsed.values.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyValues = true;
      continue;
    }
    if (IsHelpFlag(arg)) throw HelpRequested();
    std::string name = arg.substr(arg.rfind("--", 0) == 0 ? 2 : 1);
    if (name == "config") {
      if (i + 1 >= args.size()) throw UsageError("flag needs an argument: -config");
      parsed.configPath = args[++i];
    } else if (name.rfind("config=", 0) == 0) {
      parsed.configPath = name.substr(7);
    } else if (name == "plain" && allowPlain) {
      parsed.plain = true;
    } else {
      throw UsageError("flag provided but not defined: -" + name);
    }
  }
  return parsed;
}

}  // namespace veil::cmd
