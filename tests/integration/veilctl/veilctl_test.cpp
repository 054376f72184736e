// Runs the built veilctl binary as an operator would.
#include <gtest/gtest.h>

#include "encryption/cipher.h"
#include "process.h"
#include "secrets_store/secrets_store_standin.h"
#include "test_certs.h"

namespace {

using veil::testing::RunProcess;

const std::string kVeilctl = std::string(VEIL_BINARY_DIR) + "/src/cmd/veilctl/veilctl";

// The program gets these values through the YAML file and the expected texts are made from the
// same ones in Cipher(), so the two sides agree only while both use these constants.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
const std::string kPepper = "pepper-pepper-pepper-pepper-pepper-40chr";
const std::string kOrg = "2d1b6f0e-8a63-4a8e-9f59-2a4a9d1f1c11";

// The static local writes the file on the first call only; later calls in this test process return
// the same path.
std::string ConfigFile() {
  static const std::string path = veil::testing::WriteTempFile(
      "veilctl.yaml", "mode: prod\napplication:\n  organizationId: " + kOrg + "\n  encryption:\n    key: " + kKey +
                          "\n    iv: " + kIv + "\n    pepper: " + kPepper + "\n");
  return path;
}

// Reference cipher, built in the test process from the values ConfigFile() writes. Comparing its
// output with the program's works only because encryption is deterministic: the same text under
// the same settings must give the same ciphertext.
std::shared_ptr<const veil::encryption::Encryption> Cipher() {
  return veil::encryption::New(veil::logger::Logger(), nullptr, kKey, kIv, kOrg, kPepper);
}

TEST(VeilctlCipher, EncryptsArgumentsAndLinesAsTheGatewayDoes) {
  // The empty last argument counts as a value and must get an output line of its own.
  auto byArgs = RunProcess({kVeilctl, "encrypt", "-config", ConfigFile(), "Лекции по физике", ""});
  ASSERT_EQ(byArgs.status, 0) << byArgs.err;
  EXPECT_EQ(byArgs.out, Cipher()->GetAESEncrypted("Лекции по физике") + "\n" + Cipher()->GetAESEncrypted("") + "\n");

  // With no values among the arguments, they are read from standard input, one per line. The space
  // after "two" belongs to the value and must survive. This run also covers the -config=FILE
  // spelling.
  auto byLines = RunProcess({kVeilctl, "encrypt", "-config=" + ConfigFile()}, "one\ntwo \n");
  ASSERT_EQ(byLines.status, 0) << byLines.err;
  EXPECT_EQ(byLines.out, Cipher()->GetAESEncrypted("one") + "\n" + Cipher()->GetAESEncrypted("two ") + "\n");

  // byLines.out already ends with a newline, so the added one makes a third, empty line. It must
  // come back as an empty line, with status 0 and no report.
  auto back = RunProcess({kVeilctl, "decrypt", "-config", ConfigFile()}, byLines.out + "\n");
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "one\ntwo \n\n");
  EXPECT_EQ(back.err, "");
}

TEST(VeilctlCipher, ValuesThatDoNotDecryptAreReportedAndEndWithStatusOne) {
  // Placed first and last in the input, to show that the failures in between neither stop the run
  // nor shift later lines.
  const std::string good = Cipher()->GetAESEncrypted("ok");
  // Under another key, no base64, base64 of no ciphertext.
  const auto otherCipher =
      veil::encryption::New(veil::logger::Logger(), nullptr, kKey, "another-iv-16chr", kOrg, kPepper);
  // Key, organization and pepper match the configuration and only the IV differs, which must be
  // enough for the value to be refused.
  const std::string otherKey = otherCipher->GetAESEncrypted("x");
  auto outcome = RunProcess({kVeilctl, "decrypt", "-config", ConfigFile()},
                            good + "\n" + otherKey + "\nnot-base64!!\naGVsbG8=\n" + good + "\n");
  EXPECT_EQ(outcome.status, 1);
  // Lines still match: what does not decrypt stands unchanged in its place.
  EXPECT_EQ(outcome.out, "ok\n" + otherKey + "\nnot-base64!!\naGVsbG8=\nok\n");
  // Values are numbered from 1 in input order, so the three bad lines are 2, 3 and 4.
  for (const char* number : {"value 2 ", "value 3 ", "value 4 "}) {
    EXPECT_NE(outcome.err.find(std::string("decrypt: ") + number + "is not a ciphertext"), std::string::npos)
        << outcome.err;
  }
  // The two good values, 1 and 5, must not be mentioned among the errors.
  EXPECT_EQ(outcome.err.find("value 1 "), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("value 5 "), std::string::npos) << outcome.err;
}

// A configuration that takes its key and IV from the secrets store: veilctl takes them
// from there too, as the gateway does at start.
TEST(VeilctlCipher, KeyAndIvComeFromTheSecretsStoreWhenTheConfigurationSaysSo) {
  // One CA signs both ends: the store accepts the client certificate by it, and the configuration
  // names it as the store's caCert.
  veil::testing::TestCA ca;
  const veil::testing::KeyPair storePair = ca.Issue("localhost");
  const veil::testing::KeyPair clientPair = ca.Issue("veilctl");
  const std::string storeKey = "store-key-value-0123456789abcdef";
  const std::string storeIv = "store-iv-16bytes";
  veil::standin::SecretsStoreOptions options;
  options.certPem = storePair.certPem;
  options.keyPem = storePair.keyPem;
  options.clientCaPem = ca.certPem();
  options.secretDataJson = "{\"DB_ORG_ENC_KEY\":\"" + storeKey + "\",\"DB_ORG_ENC_IV\":\"" + storeIv + "\"}";
  veil::standin::SecretsStoreStandin store(options);

  // The file still carries kKey and kIv, which differ from the store's values, so the ciphertext
  // shows which pair was used.
  const std::string config = veil::testing::WriteTempFile(
      "veilctl-store.yaml",
      "mode: prod\napplication:\n  organizationId: " + kOrg + "\n  encryption:\n    key: " + kKey + "\n    iv: " + kIv +
          "\n    pepper: " + kPepper + "\n  vault:\n    enabled: true\n    address: " + store.BaseURL() +
          "\n    caCert: " + veil::testing::WriteTempFile("veilctl-store-ca.crt", ca.certPem()) +
          "\n    clientCert: " + veil::testing::WriteTempFile("veilctl-client.crt", clientPair.certPem) +
          "\n    clientKey: " + veil::testing::WriteTempFile("veilctl-client.key", clientPair.keyPem) + "\n");
  // Only the key and IV are replaced by the store's; organization and pepper still come from the
  // file.
  const auto storeCipher = veil::encryption::New(veil::logger::Logger(), nullptr, storeKey, storeIv, kOrg, kPepper);

  auto encrypted = RunProcess({kVeilctl, "encrypt", "-config", config, "Лекции"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.out, storeCipher->GetAESEncrypted("Лекции") + "\n");
  auto decrypted = RunProcess({kVeilctl, "decrypt", "-config", config, storeCipher->GetAESEncrypted("назад")});
  EXPECT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "назад\n");

  // A store that cannot be read stops the command instead of falling back to the file.
  store.SetSecretData("");
  // The file's own key would have worked here, so the empty output proves that nothing was
  // encrypted with it.
  auto failed = RunProcess({kVeilctl, "encrypt", "-config", config, "x"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("encrypt: secret not found"), std::string::npos) << failed.err;
}

TEST(VeilctlCipher, UsageAndConfigurationErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errorPart;
  };
  // Status 2 stands for a mistake in the command line itself, status 1 for a well-formed command
  // that fails while running, such as the one with a missing configuration file.
  const std::vector<Case> cases = {
      {{"encrypt", "x"}, 2, "the -config option is required"},
      {{"decrypt", "-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"encrypt", "-config", "/nonexistent/veil.yaml", "x"}, 1, "read config, file=[/nonexistent/veil.yaml]"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"search", "sideways", "--plain", "x"}, 2, "unknown search command"},
      {{"search", "query", "x"}, 2, "give -config FILE, or --plain"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kVeilctl};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto outcome = RunProcess(argv);
    EXPECT_EQ(outcome.status, c.status) << c.args[0];
    // Only a part of the message is compared, so usage text or a prefix around it does not matter.
    EXPECT_NE(outcome.err.find(c.errorPart), std::string::npos) << outcome.err;
  }
  // Asking a subcommand for help is no mistake: its usage, on standard output, status 0.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"check-config", "-h"}, {"encrypt", "--help"}, {"decrypt", "-help"}, {"search", "-h"}}) {
    std::vector<std::string> argv{kVeilctl};
    argv.insert(argv.end(), args.begin(), args.end());
    auto outcome = RunProcess(argv);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
    EXPECT_NE(outcome.out.find("usage:"), std::string::npos) << args[0] << ": " << outcome.out;
    EXPECT_EQ(outcome.err, "") << args[0];
  }
}

TEST(VeilctlSearch, PlainFormsShowTheTermsBeforeEncryption) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // A query prints three lines: the stemmed terms joined by &, the trimmed lower-case text, and
  // its letters with positions. Spaces take no position: in "hello world" the w is 6, right after
  // the o at 5. For a vector, positions run on across the arguments while the weight changes, so
  // "video" is 3B after two words of weight A. In the last case the term is the stem of four
  // letters, while the letter line spells all five.
  const std::vector<Case> cases = {
      {{"search", "query", "--plain", "  Hello World "},
       "'hello' & 'world'\nhello world\n'h':1A  'e':2  'l':3  'l':4  'o':5  'w':6  'o':7  'r':8  'l':9  'd':10\n"},
      {{"search", "vector", "--plain", "Hello, world!", "video"}, "'hello':1A 'world':2A  'video':3B\n"},
      // Typed capitals are lower-cased before spelling, as stored suggestions are.
      {{"search", "suggest", "--plain", "Фи"}, "'ф':*A <-> 'и'\nфи\n"},
      {{"search", "query", "--plain", "Ёжики"}, "'ёжик'\nёжики\n'ё':1A  'ж':2  'и':3  'к':4  'и':5\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kVeilctl};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto outcome = RunProcess(argv);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << c.args[1];
  }
}

TEST(VeilctlSearch, EncryptedQueryUsesTheConfiguredCipher) {
  // Without --plain the command needs the configuration, since its terms are printed encrypted.
  auto outcome = RunProcess({kVeilctl, "search", "query", "-config", ConfigFile(), "физика"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  auto cipher = Cipher();
  // One stem ("физик"), encrypted, then lower-cased by the query's stemming.
  std::string stem = cipher->GetAESEncrypted("физик");
  // Passing a negative char to tolower is undefined, hence the cast to unsigned char first.
  for (auto& ch : stem) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string expectedFirstLine = "'" + stem + "'";
  // The first line alone is compared, since it holds the query term.
  EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), expectedFirstLine);
  // The whole word, not its stem, is encrypted here and keeps its capitals. The newlines on both
  // sides make sure it fills a line of its own.
  EXPECT_NE(outcome.out.find("\n" + cipher->GetAESEncrypted("физика") + "\n"), std::string::npos);
}

}  // namespace
