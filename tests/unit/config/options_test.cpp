// The gateway's command line.
#include "cmd/veilgate/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veil::cmd::veilgate {
namespace {

using Status = ParsedOptions::Status;

TEST(ParseOptions, FollowsTheOptionSyntax) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    Status status;
    std::string config;
    std::string env;
    std::string error;
  } cases[] = {
      {"nothing", {}, Status::Ok, "", "./deployments/envs/.env.yaml", ""},
      {"value after blank", {"-config", "c.yaml"}, Status::Ok, "c.yaml", "./deployments/envs/.env.yaml", ""},
      {"value after =", {"-config=c.yaml"}, Status::Ok, "c.yaml", "./deployments/envs/.env.yaml", ""},
      {"two hyphens", {"--config", "c.yaml", "--env=e.yaml"}, Status::Ok, "c.yaml", "e.yaml", ""},
      {"empty value after =", {"-config="}, Status::Ok, "", "./deployments/envs/.env.yaml", ""},
      {"value that looks like an option", {"-config", "-env"}, Status::Ok, "-env", "./deployments/envs/.env.yaml", ""},
      {"last one wins", {"-config", "a", "-config", "b"}, Status::Ok, "b", "./deployments/envs/.env.yaml", ""},
      {"env only", {"-env", "x.yaml"}, Status::Ok, "", "x.yaml", ""},
      {"stops at a non-option", {"run", "-config", "c"}, Status::Ok, "", "./deployments/envs/.env.yaml", ""},
      {"stops after --", {"--", "-config", "c"}, Status::Ok, "", "./deployments/envs/.env.yaml", ""},
      {"single hyphen is not an option", {"-", "-x"}, Status::Ok, "", "./deployments/envs/.env.yaml", ""},
      {"-h", {"-h"}, Status::Help, "", "./deployments/envs/.env.yaml", ""},
      {"--help", {"-config", "c", "--help"}, Status::Help, "c", "./deployments/envs/.env.yaml", ""},
      {"unknown", {"-x"}, Status::Bad, "", "./deployments/envs/.env.yaml", "flag provided but not defined: -x"},
      {"unknown with value", {"-port=1"}, Status::Bad, "", "./deployments/envs/.env.yaml",
       "flag provided but not defined: -port"},
      {"missing value", {"-config"}, Status::Bad, "", "./deployments/envs/.env.yaml",
       "flag needs an argument: -config"},
      {"three hyphens", {"---config"}, Status::Bad, "", "./deployments/envs/.env.yaml", "bad flag syntax: ---config"},
      {"= without name", {"-=x"}, Status::Bad, "", "./deployments/envs/.env.yaml", "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedOptions parsed = ParseOptions(c.args);
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.error, c.error);
    if (c.status != Status::Bad) {
      EXPECT_EQ(parsed.options.config, c.config);
      EXPECT_EQ(parsed.options.env, c.env);
    }
  }
}

TEST(Usage, NamesBothOptionsWithHelpTextsAndDefault) {
  EXPECT_EQ(Usage("veilgate"),
            "Usage of veilgate:\n"
            "  -config string\n"
            "    \tspecify config file to use\n"
            "  -env string\n"
            "    \tConfig file path (default \"./deployments/envs/.env.yaml\")\n");
}

}  // namespace
}  // namespace veil::cmd::veilgate
