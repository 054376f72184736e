/*
 * Walks the arguments once, left to right, splitting each into a name and an optional value and
 * storing the value in the matching field. The first help request or error returns at once, so the
 * arguments after it are not looked at. A repeated option overwrites the earlier value.
 */
#include "cmd/veilgate/options.h"

#include <fmt/format.h>

namespace veil::cmd::veilgate {

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions result;
  auto bad = [&result](std::string message) {
    result.status = ParsedOptions::Status::Bad;
    result.error = std::move(message);
    return result;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    // Rejects "---x", "--=x" and "-=x": a name may start with neither a hyphen nor an equals sign.
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + arg);

    bool hasValue = false;
    std::string value;
    if (const std::size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    std::string* target = nullptr;
    if (name == "config") {
      target = &result.options.config;
    } else if (name == "env") {
      target = &result.options.env;
    } else if (name == "h" || name == "help") {
      result.status = ParsedOptions::Status::Help;
      return result;
    } else {
      return bad("flag provided but not defined: -" + name);
    }
    // The next argument is taken whatever it looks like: "-config -env" sets config to "-env".
    // "-config=" already has a value, the empty one, and takes nothing.
    if (!hasValue && i + 1 < args.size()) {
      value = args[++i];
      hasValue = true;
    }
    if (!hasValue) return bad("flag needs an argument: -" + name);
    *target = value;
  }
  return result;
}

std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tspecify config file to use\n"
      "  -env string\n"
      "    \tConfig file path (default \"./deployments/envs/.env.yaml\")\n",
      program);
}

}  // namespace veil::cmd::veilgate
