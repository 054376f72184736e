#pragma once
// Subcommands of veilctl. Each takes the arguments after its own name and returns
// the process exit status; output goes to the given streams.

#include <iosfwd>
#include <span>
#include <string>

namespace veil::cmd {

using Args = std::span<const std::string>;

// check-config -config FILE
int RunCheckConfig(Args args, std::istream& in, std::ostream& out, std::ostream& err);
// encrypt|decrypt -config FILE [VALUE...]   (no values: one per line on standard input)
int RunEncrypt(Args args, std::istream& in, std::ostream& out, std::ostream& err);
int RunDecrypt(Args args, std::istream& in, std::ostream& out, std::ostream& err);
// search query|vector|suggest [--plain] [-config FILE] TEXT...
int RunSearch(Args args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace veil::cmd
