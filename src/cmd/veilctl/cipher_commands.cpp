// veilctl encrypt / decrypt: the field cipher from outside the gateway, for migrating
// stored data and checking values by hand.
#include <istream>
#include <ostream>

#include "cmd/veilctl/cipher_source.h"
#include "cmd/veilctl/command_args.h"
#include "cmd/veilctl/commands.h"
#include "common/error.h"
#include "config/config.h"
#include "encryption/cipher.h"
#include "encryption/plain_encryption.h"

namespace veil::cmd {

// The plain test comes first, so a path given along with it is ignored. An empty path without
// plain throws UsageError, which callers can tell from a load failure only by catching it
// separately.
std::shared_ptr<const encryption::Encryption> LoadCipher(const std::string& configPath, bool plain) {
  if (plain) return std::make_shared<encryption::PlainEncryption>();
  if (configPath.empty()) throw UsageError("the -config option is required");
  config::Config cfg = config::New();
  config::ParseCommonConfig(configPath, cfg);
  const auto& app = cfg.Application;
  // The organization comes from the application section itself, while key, IV and pepper come from
  // its encryption block.
  return encryption::New(logger::Logger(), nullptr, app.Encryption.Key, app.Encryption.Iv, app.OrganizationID,
                         app.Encryption.Pepper);
}

namespace {

constexpr const char* kCipherUsage =
    "usage: veilctl encrypt|decrypt -config FILE [VALUE...]\n"
    "       without values, one value per line is read from standard input\n";

// The shared body of encrypt and decrypt; transform supplies the direction. Usage mistakes return
// 2 with the usage text, while failures to load the cipher or transform a value return 1 with the
// message alone.
template <typename Transform>
int RunCipher(const char* name, Args args, std::istream& in, std::ostream& out, std::ostream& err,
              Transform transform) {
  CommandArgs parsed;
  try {
    parsed = ParseCommandArgs(args, /*allowPlain=*/false);
    // LoadCipher makes the same check, but its UsageError would land in the std::exception handler
    // below and give status 1 without the usage text.
    if (parsed.configPath.empty()) throw UsageError("the -config option is required");
  } catch (const UsageError& e) {
    err << name << ": " << e.what() << "\n" << kCipherUsage;
    return 2;
  }
  std::shared_ptr<const encryption::Encryption> cipher;
  try {
    cipher = LoadCipher(parsed.configPath, false);
  } catch (const std::exception& e) {
    err << name << ": " << e.what() << "\n";
    return 1;
  }
  try {
    // Values on the command line take precedence, and standard input is then not read at all.
    if (!parsed.values.empty()) {
      for (const auto& value : parsed.values) out << transform(*cipher, value) << "\n";
    } else {
      // Lines are handled one at a time as they arrive. An empty line is transformed as well, so
      // output line n belongs to input line n.
      std::string line;
      while (std::getline(in, line)) out << transform(*cipher, line) << "\n";
    }
  } catch (const std::exception& e) {
    // Results already written stay: if the third value fails, two lines have gone to out before
    // the message and status 1.
    err << name << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int RunEncrypt(Args args, std::istream& in, std::ostream& out, std::ostream& err) {
  return RunCipher("encrypt", args, in, out, err,
                   [](const encryption::Encryption& c, const std::string& v) { return c.GetAESEncrypted(v); });
}

int RunDecrypt(Args args, std::istream& in, std::ostream& out, std::ostream& err) {
  return RunCipher("decrypt", args, in, out, err,
                   [](const encryption::Encryption& c, const std::string& v) { return c.GetAESDecrypted(v); });
}

}  // namespace veil::cmd
