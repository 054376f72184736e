// veilctl: the operator's companion to the gateway.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/veilctl/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: veilctl COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  check-config -config FILE           load a configuration as the gateway would and show it\n"
    "  encrypt -config FILE [VALUE...]     encrypt values (or one per line on standard input)\n"
    "  decrypt -config FILE [VALUE...]     decrypt values (or one per line on standard input)\n"
    "  search query [--plain] [-config FILE] TEXT\n"
    "  search vector [--plain] [-config FILE] TEXT...\n"
    "  search suggest [--plain] [-config FILE] TEXT\n";

}  // namespace

int main(int argc, char** argv) {
  // Leaves out argv[0], so args[0] is the command word.
  std::vector<std::string> args(argv + 1, argv + argc);
  // The empty test must come first, since the others read args[0].
  if (args.empty() || args[0] == "-h" || args[0] == "-help" || args[0] == "--help" || args[0] == "help") {
    (args.empty() ? std::cerr : std::cout) << kUsage;
    // Asking for help succeeds and prints to standard output; giving no command is a usage
    // mistake, printed to standard error with status 2.
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  // A view into args, not a copy, so args must outlive the command. With only the command word
  // given, its length is 0.
  veil::cmd::Args rest(args.data() + 1, args.size() - 1);
  // The subcommand's result becomes the process exit status; a new command needs a branch here and
  // a line in kUsage.
  if (command == "check-config") return veil::cmd::RunCheckConfig(rest, std::cin, std::cout, std::cerr);
  if (command == "encrypt") return veil::cmd::RunEncrypt(rest, std::cin, std::cout, std::cerr);
  if (command == "decrypt") return veil::cmd::RunDecrypt(rest, std::cin, std::cout, std::cerr);
  if (command == "search") return veil::cmd::RunSearch(rest, std::cin, std::cout, std::cerr);
  std::cerr << "veilctl: unknown command \"" << command << "\"\n\n" << kUsage;
  return 2;
}
