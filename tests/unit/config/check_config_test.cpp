// veilctl check-config over real files.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/veilctl/commands.h"
#include "test_certs.h"
#include "test_support.h"

namespace veil::cmd {
namespace {

using config::testing::TempFile;
using ::testing::HasSubstr;
using ::testing::Not;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs the command in-process on string streams, so a test can check the exit status and both
// outputs. args stays alive for the whole call, since Args is given only its address and length.
RunResult CheckConfig(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCheckConfig(Args(args.data(), args.size()), in, out, err);
  return {status, out.str(), err.str()};
}

// A working folder holding, under `certs/` and `dev-certs/`, every certificate and key file
// the test configurations and the shipped ones name (one leaf certificate with its CA
// after it, its key, the CA), made current for the scope, as an operator runs
// check-config where the gateway runs.
class CertificateFolder {
 public:
  CertificateFolder() : folder_("marker", "") {
    const veil::testing::TestCA ca;
    const veil::testing::KeyPair leaf = ca.Issue("veilgate");
    for (const char* sub : {"certs", "dev-certs"}) {
      const std::filesystem::path dir = std::filesystem::path(folder_.dir()) / sub;
      std::filesystem::create_directories(dir);
      for (const char* name : {"http-server", "grpc-server", "grpc", "client", "gateway", "vault-client"}) {
        std::ofstream(dir / (std::string(name) + ".crt")) << leaf.certPem << ca.certPem();
        std::ofstream(dir / (std::string(name) + ".key")) << leaf.keyPem;
      }
      std::ofstream(dir / "ca.crt") << ca.certPem();
    }
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.dir());
  }
  ~CertificateFolder() { std::filesystem::current_path(previous_); }
  CertificateFolder(const CertificateFolder&) = delete;
  CertificateFolder& operator=(const CertificateFolder&) = delete;
  std::string path(const std::string& relative) const { return folder_.dir() + "/" + relative; }

 private:
  TempFile folder_;
  std::filesystem::path previous_;
};

constexpr const char* kBase =
    "mode: dev\n"
    "logging:\n  encoding: json\n"
    "listen:\n  http:\n    port: 8080\n  grpc:\n    port: 9090\n    ssl:\n      server:\n"
    "        privateKey: /etc/grpc.key\n        cert: certs/grpc.crt\n"
    "application:\n  encryption:\n    key: super-secret-key-value\n    iv: the-iv-value-16c\n"
    "    pepper: pepper-pepper-pepper-pepper-pepper-peppe\n"
    "  mutualTls:\n    clientCA: certs/ca.crt\n"
    "  httpProxy:\n    apiVideo: http://api:api-password@video:8080/base\n"
    "    forwardProxy:\n      isEnabled: true\n      url: http://user:proxy-password@proxy:3128\n"
    "  vault:\n    address: https://vu:vault-password@vault:8200\n";

// kBase with the gRPC server's key at an absolute path, which is shown masked.
std::string BaseWithKeyAt(const std::string& keyPath) {
  std::string text = kBase;
  text.replace(text.find("/etc/grpc.key"), std::string("/etc/grpc.key").size(), keyPath);
  return text;
}

TEST(RunCheckConfig, AcceptsAConfigurationWithTheNeededEntries) {
  const CertificateFolder certificates;
  const std::string keyPath = certificates.path("certs/grpc.key");
  TempFile file("c.yaml", BaseWithKeyAt(keyPath) +
                              "services:\n  grpc:\n    proxy_services:\n      hosts: [a:1]\n"
                              // An entry the gateway does not use: its missing client certificate is no problem.
                              "    unused:\n      hosts: [b:2]\n      ssl:\n        isEnabled: true\n");
  const RunResult run = CheckConfig({"-config", file.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("listen.http: IsEnabled: false, Host: , Port: 8080, MaxRequestProcessingTime: 0s\n"));
  EXPECT_THAT(run.out, HasSubstr("listen.grpc.ssl: IsEnabled: false, ServerPrivateKey: *****, ServerCert: certs/grpc.crt\n"));
  EXPECT_THAT(run.out, HasSubstr("services.grpc.proxy_services: IsMock: false, Hosts: [a:1]"));
  EXPECT_THAT(run.out, HasSubstr("configuration OK"));
  EXPECT_THAT(run.err, HasSubstr("grpc service unused extra data in config"));
  // Addresses are shown with their passwords hidden, as the gateway's failures name them.
  EXPECT_THAT(run.out, HasSubstr("application.httpProxy.apiVideo: http://api:***@video:8080/base\n"));
  EXPECT_THAT(run.out, HasSubstr("url=http://user:***@proxy:3128\n"));
  EXPECT_THAT(run.out, HasSubstr("address=https://vu:***@vault:8200\n"));
  // Secrets never appear.
  for (const std::string secret : {"super-secret-key-value", "the-iv-value-16c", "pepper-pepper", keyPath.c_str(),
                                   "api-password", "proxy-password", "vault-password"}) {
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(secret))) << secret;
  }
}

// A key without a block differs from a missing key: the first is reported as "is nil", the second
// as "not found". Turning dlpEnabled on makes dlp_adapter a needed entry as well.
TEST(RunCheckConfig, FailsOnMissingOrEmptyNeededEntries) {
  const struct {
    const char* name;
    std::string services;
    std::string wantErr;
  } cases[] = {
      {"no services", "", "grpc service proxy_services not found in config"},
      {"entry without a block", "services:\n  grpc:\n    proxy_services:\n", "grpc service proxy_services is nil"},
      {"dlp on without its entry",
       "services:\n  grpc:\n    proxy_services:\n      hosts: [a:1]\napplication:\n  dlpEnabled: true\n",
       "grpc service dlp_adapter not found in config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file("c.yaml", std::string("mode: prod\n") + c.services);
    // This is the --config=FILE spelling; the other tests pass -config and the file as two
    // arguments.
    const RunResult run = CheckConfig({"--config=" + file.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.wantErr));
    EXPECT_THAT(run.out, Not(HasSubstr("configuration OK")));
  }
}

// A change to a configuration that check-config accepts, and the failure it must report.
struct Replacement {
  const char* name;
  std::string from, to;  // `from` in the valid text replaced by `to`
  std::string wantErr;
};

void ExpectEachRefused(const std::string& valid, const std::vector<Replacement>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = valid;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    const RunResult run = CheckConfig({"-config", TempFile("c.yaml", text).path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.wantErr));
    EXPECT_THAT(run.out, Not(HasSubstr("configuration OK")));
  }
}

// What the gateway's start refuses, found without starting it, each named by its setting.
TEST(RunCheckConfig, FailsOnWhatTheStartWouldRefuse) {
  const CertificateFolder certificates;
  const std::string valid = BaseWithKeyAt(certificates.path("certs/grpc.key")) +
                            "services:\n  grpc:\n    proxy_services:\n      hosts: [a:1]\n";
  ASSERT_EQ(CheckConfig({"-config", TempFile("c.yaml", valid).path()}).status, 0);
  const std::vector<Replacement> cases = {
      {"log level", "logging:\n", "logging:\n  level: bogus\n", "check-config: logging: can't create logger"},
      {"log encoding", "encoding: json", "encoding: text", "check-config: logging: can't create logger"},
      {"short IV", "iv: the-iv-value-16c", "iv: short", "check-config: application.encryption: "},
      {"gRPC certificate missing", "cert: certs/grpc.crt", "cert: certs/missing.crt",
       "check-config: listen.grpc.ssl.server: "},
      {"gRPC key of no certificate", certificates.path("certs/grpc.key"), "certs/ca.crt",
       "check-config: listen.grpc.ssl.server: "},
      {"client CA missing", "clientCA: certs/ca.crt", "clientCA: certs/none.crt",
       "check-config: application.mutualTls.clientCA: no certificate found"},
      {"HTTPS key missing", "port: 8080\n",
       "port: 8080\n    ssl:\n      isEnabled: true\n      server:\n        cert: certs/http-server.crt\n"
       "        privateKey: certs/none.key\n",
       "check-config: listen.http.ssl.server: "},
      {"outbound HTTP client certificate missing under mutual TLS", "  mutualTls:\n",
       "  mutualTls:\n    isEnabled: true\n    httpCert: certs/none.crt\n    httpKey: certs/client.key\n",
       "check-config: application.mutualTls.httpCert: "},
      {"backend client certificate missing", "hosts: [a:1]\n",
       "hosts: [a:1]\n      ssl:\n        isEnabled: true\n        client:\n          cert: certs/none.crt\n"
       "          privateKey: certs/client.key\n",
       "check-config: services.grpc.proxy_services.ssl.client: "},
  };
  ExpectEachRefused(valid, cases);
}

// With the secrets store the file's key and IV are placeholders, but its pepper and the
// store's TLS files are what the start uses: they are checked, nothing is dialled.
TEST(RunCheckConfig, WithTheSecretsStoreChecksThePepperAndTheStoresFiles) {
  const CertificateFolder certificates;
  const std::string vault =
      "  vault:\n    enabled: true\n    clientCert: certs/vault-client.crt\n"
      "    clientKey: certs/vault-client.key\n    caCert: certs/ca.crt\n";
  std::string valid = BaseWithKeyAt(certificates.path("certs/grpc.key")) +
                      "services:\n  grpc:\n    proxy_services:\n      hosts: [a:1]\n";
  valid.replace(valid.find("  vault:\n"), std::string("  vault:\n").size(), vault);
  // The placeholders the store replaces are no problem.
  valid.replace(valid.find("iv: the-iv-value-16c"), std::string("iv: the-iv-value-16c").size(), "iv: placeholder");
  const RunResult ok = CheckConfig({"-config", TempFile("c.yaml", valid).path()});
  ASSERT_EQ(ok.status, 0) << ok.err;
  const std::vector<Replacement> cases = {
      {"short pepper", "pepper: pepper-pepper-pepper-pepper-pepper-peppe", "pepper: short",
       "check-config: application.encryption.pepper: encryption pepper must be exactly 40 ASCII characters"},
      {"client certificate missing", "clientCert: certs/vault-client.crt", "clientCert: certs/none.crt",
       "check-config: application.vault: open certs/none.crt: cannot read the file"},
      {"key of another certificate", "clientKey: certs/vault-client.key", "clientKey: certs/ca.crt",
       "check-config: application.vault: "},
      {"authority missing", "caCert: certs/ca.crt", "caCert: certs/none.crt",
       "check-config: application.vault: store CA certificate certs/none.crt"},
  };
  ExpectEachRefused(valid, cases);
}

// What the start accepts but is most likely a mistake is noted, without failing the check.
TEST(RunCheckConfig, NotesAnEmptyKeyAndAClientCertificateWithoutItsAuthority) {
  const CertificateFolder certificates;
  std::string text = BaseWithKeyAt(certificates.path("certs/grpc.key")) +
                     "services:\n  grpc:\n    proxy_services:\n      hosts: [a:1]\n";
  text.replace(text.find("key: super-secret-key-value"), std::string("key: super-secret-key-value").size(), "key: ''");
  const RunResult emptyKey = CheckConfig({"-config", TempFile("c.yaml", text).path()});
  EXPECT_EQ(emptyKey.status, 0) << emptyKey.err;
  EXPECT_THAT(emptyKey.err, HasSubstr("check-config: note: application.encryption.key is empty"));

  // The CA file alone stands in for a client certificate without the CA after it.
  text += "      ssl:\n        isEnabled: true\n        client:\n          cert: certs/ca.crt\n"
          "          privateKey: certs/client.key\n";
  const RunResult lone = CheckConfig({"-config", TempFile("c.yaml", text).path()});
  EXPECT_THAT(lone.err, HasSubstr("check-config: note: services.grpc.proxy_services.ssl.client.cert holds one "
                                  "certificate"));
}

// The exit status tells the failures apart: 1 for a configuration that cannot be loaded or is not
// valid, 2 for a wrong command line.
TEST(RunCheckConfig, ReportsLoadAndUsageErrors) {
  const RunResult missing = CheckConfig({"-config", "/nonexistent/c.yaml"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "check-config: read config, file=[/nonexistent/c.yaml]: open /nonexistent/c.yaml: no such file or "
            "directory\n");

  const RunResult noOption = CheckConfig({});
  EXPECT_EQ(noOption.status, 2);
  EXPECT_THAT(noOption.err, HasSubstr("usage: veilctl check-config -config FILE"));

  const RunResult noValue = CheckConfig({"-config"});
  EXPECT_EQ(noValue.status, 2);
  EXPECT_THAT(noValue.err, HasSubstr("flag needs an argument: -config"));
}

}  // namespace
}  // namespace veil::cmd

namespace veil::cmd {
namespace {

TEST(RunCheckConfig, ShippedConfigurationsLoadAndOnlyTheExamplesPlaceholdersAreRefused) {
  const CertificateFolder certificates;  // the files they name, as scripts/dev-certs makes them
  const RunResult dev = CheckConfig({"-config", std::string(VEIL_SOURCE_DIR) + "/configs/dev.yaml"});
  EXPECT_EQ(dev.status, 0) << dev.err;
  EXPECT_THAT(dev.out, HasSubstr("services.grpc.proxy_services: IsMock: false, Hosts: ["));
  // The example's key, IV and pepper are placeholders to be replaced: that alone is refused.
  const RunResult example = CheckConfig({"-config", std::string(VEIL_SOURCE_DIR) + "/configs/example.yaml"});
  EXPECT_EQ(example.status, 1);
  EXPECT_EQ(example.err,
            "check-config: note: grpc service dlp_adapter extra data in config\n"
            "check-config: application.encryption: encryption pepper must be exactly 40 ASCII characters, "
            "got 59 bytes\n");
  EXPECT_THAT(example.out, HasSubstr("services.grpc.proxy_services: IsMock: false, Hosts: ["));
}

}  // namespace
}  // namespace veil::cmd
