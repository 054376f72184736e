// veilctl encrypt / decrypt: the field cipher from outside the gateway, for migrating
// stored data and checking values by hand.
#include <cstddef>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "app/secrets_store.h"
#include "cmd/veilctl/cipher_source.h"
#include "cmd/veilctl/command_args.h"
#include "cmd/veilctl/commands.h"
#include "common/error.h"
#include "config/config.h"
#include "encryption/cipher.h"
#include "encryption/plain_encryption.h"

namespace veil::cmd {

std::shared_ptr<const encryption::Encryption> CipherFromSettings(const config::Application& application) {
  return encryption::New(logger::Logger(), nullptr, application.Encryption.Key, application.Encryption.Iv,
                         application.OrganizationID, application.Encryption.Pepper);
}

std::shared_ptr<const encryption::Encryption> LoadCipher(const std::string& configPath, bool plain) {
  if (plain) return std::make_shared<encryption::PlainEncryption>();
  if (configPath.empty()) throw UsageError("the -config option is required");
  config::Config cfg = config::New();
  config::ParseCommonConfig(configPath, cfg);
  // The gateway takes its key and IV from the secrets store when one is configured; the
  // file's values would give ciphertexts no gateway of that deployment reads.
  app::registerVault(cfg, logger::Logger());
  return CipherFromSettings(cfg.Application);
}

namespace {

constexpr const char* kCipherUsage =
    "usage: veilctl encrypt|decrypt -config FILE [VALUE...]\n"
    "       without values, one value per line is read from standard input\n";

// Transform gives the new text of a value, or nullopt when the value cannot be turned:
// it is then written unchanged, so that output lines still match input lines, and the
// command reports it and ends with status 1.
template <typename Transform>
int RunCipher(const char* name, Args args, std::istream& in, std::ostream& out, std::ostream& err,
              Transform transform) {
  CommandArgs parsed;
  try {
    parsed = ParseCommandArgs(args, /*allowPlain=*/false);
    if (parsed.configPath.empty()) throw UsageError("the -config option is required");
  } catch (const UsageError& e) {
    return AnswerUsage(e, name, kCipherUsage, out, err);
  }
  std::shared_ptr<const encryption::Encryption> cipher;
  try {
    cipher = LoadCipher(parsed.configPath, false);
  } catch (const std::exception& e) {
    err << name << ": " << e.what() << "\n";
    return 1;
  }
  std::size_t unchanged = 0;
  std::size_t number = 0;
  const auto write = [&](const std::string& value) {
    ++number;
    const std::optional<std::string> turned = transform(*cipher, value);
    out << (turned ? *turned : value) << "\n";
    if (!turned) {
      ++unchanged;
      err << name << ": value " << number << " is not a ciphertext of this configuration's key; written unchanged\n";
    }
  };
  try {
    if (!parsed.values.empty()) {
      for (const auto& value : parsed.values) write(value);
    } else {
      std::string line;
      while (std::getline(in, line)) write(line);
    }
  } catch (const std::exception& e) {
    err << name << ": " << e.what() << "\n";
    return 1;
  }
  return unchanged == 0 ? 0 : 1;
}

}  // namespace

int RunEncrypt(Args args, std::istream& in, std::ostream& out, std::ostream& err) {
  return RunCipher("encrypt", args, in, out, err, [](const encryption::Encryption& c, const std::string& v) {
    return std::optional<std::string>(c.GetAESEncrypted(v));
  });
}

int RunDecrypt(Args args, std::istream& in, std::ostream& out, std::ostream& err) {
  return RunCipher("decrypt", args, in, out, err,
                   [](const encryption::Encryption& c, const std::string& v) -> std::optional<std::string> {
                     // Decryption gives back what is no ciphertext of the key as it stands;
                     // a true ciphertext never decrypts to itself. The empty text stays empty.
                     std::string plain = c.GetAESDecrypted(v);
                     if (plain == v && !v.empty()) return std::nullopt;
                     return plain;
                   });
}

}  // namespace veil::cmd
