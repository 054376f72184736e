// veilctl check-config over real files.
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/veilctl/commands.h"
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

RunResult CheckConfig(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunCheckConfig(Args(args.data(), args.size()), in, out, err);
  return {status, out.str(), err.str()};
}

constexpr const char* kBase =
    "mode: dev\n"
    "listen:\n  http:\n    port: 8080\n  grpc:\n    port: 9090\n    ssl:\n      server:\n"
    "        privateKey: /etc/grpc.key\n        cert: certs/grpc.crt\n"
    "application:\n  encryption:\n    key: super-secret-key-value\n    iv: the-iv-value-16c\n"
    "    pepper: pepper-pepper-pepper-pepper-pepper-pepp\n"
    "  httpProxy:\n    apiVideo: http://api:api-password@video:8080/base\n"
    "    forwardProxy:\n      isEnabled: true\n      url: http://user:proxy-password@proxy:3128\n"
    "  vault:\n    address: https://vu:vault-password@vault:8200\n";

TEST(RunCheckConfig, AcceptsAConfigurationWithTheNeededEntries) {
  TempFile file("c.yaml", std::string(kBase) +
                              "services:\n  grpc:\n    proxy_services:\n      hosts: [a:1]\n"
                              "    unused:\n      hosts: [b:2]\n");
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
  for (const char* secret : {"super-secret-key-value", "the-iv-value-16c", "pepper-pepper", "/etc/grpc.key",
                             "api-password", "proxy-password", "vault-password"}) {
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(secret))) << secret;
  }
}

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
    const RunResult run = CheckConfig({"--config=" + file.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(c.wantErr));
    EXPECT_THAT(run.out, Not(HasSubstr("configuration OK")));
  }
}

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

TEST(RunCheckConfig, ShippedConfigurationsAreValid) {
  for (const char* name : {"configs/dev.yaml", "configs/example.yaml"}) {
    SCOPED_TRACE(name);
    const RunResult run = CheckConfig({"-config", std::string(VEIL_SOURCE_DIR) + "/" + name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("services.grpc.proxy_services: IsMock: false, Hosts: ["));
  }
}

}  // namespace
}  // namespace veil::cmd
