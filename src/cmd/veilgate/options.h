#pragma once
// Command line of the gateway: "-config PATH" and "-env PATH". An option is a
// hyphen (or two) and its name, with the value after "=" or in the next
// argument. Parsing stops at the first argument that is not an option, or after
// "--".

#include <string>
#include <string_view>
#include <vector>

namespace veil::cmd::veilgate {

struct Options {
  std::string config;                              // configuration file; empty when not given
  std::string env = "./deployments/envs/.env.yaml";  // accepted and stored; nothing reads it
};

struct ParsedOptions {
  enum class Status {
    Ok,    // `options` holds the values
    Help,  // -h or -help: show the summary, end with status 0
    Bad,   // `error` holds the line to show before the summary; end with status 2
  };
  Status status = Status::Ok;
  Options options;
  std::string error;  // "flag provided but not defined: -x", "flag needs an argument: -config", ...
};

// Parses the arguments after the program name.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The option summary, starting with "Usage of <program>:".
std::string Usage(std::string_view program);

}  // namespace veil::cmd::veilgate
