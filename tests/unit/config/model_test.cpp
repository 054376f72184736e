// Identity, development check, services look-ups and addresses.
#include <chrono>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.h"
#include "config/config.h"

namespace veil::config {
namespace {

using ::testing::HasSubstr;

TEST(NewCommonConfig, MakesAFreshIdentityAndEmptyFields) {
  const auto before = std::chrono::system_clock::now();
  const Common a = NewCommonConfig();
  const auto after = std::chrono::system_clock::now();
  const Common b = NewCommonConfig();
  const std::regex uuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(a.GetServiceID(), uuidV4)) << a.GetServiceID();
  EXPECT_NE(a.GetServiceID(), b.GetServiceID());
  EXPECT_GE(a.GetStartAt(), before);
  EXPECT_LE(a.GetStartAt(), after);
  EXPECT_EQ(a.Mode, "");
  EXPECT_TRUE(a.Services.GRPC.empty());
  EXPECT_EQ(a.Listen.HTTP.Port, 0);
}

TEST(New, ForwardsToItsCommonBlock) {
  const Config cfg = New();
  EXPECT_EQ(cfg.GetServiceID(), cfg.Common.GetServiceID());
  EXPECT_EQ(cfg.GetStartAt(), cfg.Common.GetStartAt());
  EXPECT_EQ(cfg.GetServiceID().size(), 36u);
  EXPECT_EQ(cfg.Application.HttpProxy.ApiVideo, "");
  EXPECT_FALSE(cfg.Application.DlpEnabled);
}

TEST(IsDevEnv, OnlyDevInAnyLetterCase) {
  const struct {
    const char* mode;
    bool dev;
  } cases[] = {
      {"dev", true},       {"Dev", true},   {"DEV", true},   {"dEv", true},   {"development", false},
      {"", false},         {"prod", false}, {" dev", false}, {"dev ", false}, {"de", false},
      {"d\u0435v", false},  // Cyrillic е looks alike but is another letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Config cfg = New();
    cfg.Common.Mode = c.mode;
    EXPECT_EQ(cfg.IsDevEnv(), c.dev);
    EXPECT_EQ(cfg.Common.IsDevEnv(), c.dev);
  }
}

Config WithServices(std::map<std::string, std::optional<GRPCClient>> services) {
  Config cfg = New();
  cfg.Common.Services.GRPC = std::move(services);
  return cfg;
}

GRPCClient Client(std::string host) {
  GRPCClient client;
  client.Hosts = {std::move(host)};
  return client;
}

TEST(GetServicesGRPCByName, FindsOnlyExactNamesWithABlock) {
  const Config cfg = WithServices({{"proxy_services", Client("a:1")}, {"dlp_adapter", std::nullopt}});
  const auto found = cfg.GetServicesGRPCByName("proxy_services");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Address(), std::vector<std::string>{"a:1"});
  EXPECT_FALSE(cfg.GetServicesGRPCByName("Proxy_Services").has_value());
  EXPECT_FALSE(cfg.GetServicesGRPCByName("dlp_adapter").has_value());
  EXPECT_FALSE(cfg.GetServicesGRPCByName("missing").has_value());
}

std::string ValidationError(const Config& cfg, const std::vector<std::string>& names) {
  try {
    cfg.ValidateServicesGRPC(names);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(ValidateServicesGRPC, ReportsNilExtraAndMissingEntries) {
  const struct {
    const char* name;
    std::map<std::string, std::optional<GRPCClient>> services;
    std::vector<std::string> asked;
    std::string want;
  } cases[] = {
      {"all present", {{"proxy_services", Client("a:1")}}, {"proxy_services"}, ""},
      {"nothing asked, nothing there", {}, {}, ""},
      {"nil block",
       {{"proxy_services", std::nullopt}},
       {"proxy_services"},
       "grpc services are not valid: [grpc service proxy_services is nil grpc service proxy_services not found in "
       "config]"},
      {"missing",
       {},
       {"proxy_services"},
       "grpc services are not valid: [grpc service proxy_services not found in config]"},
      {"extra",
       {{"proxy_services", Client("a:1")}, {"other", Client("b:2")}},
       {"proxy_services"},
       "grpc services are not valid: [grpc service other extra data in config]"},
      {"asked twice, missing once",
       {},
       {"x", "x"},
       "grpc services are not valid: [grpc service x not found in config]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidationError(WithServices(c.services), c.asked), c.want);
  }
}

TEST(CheckNeededServicesGRPC, ReportsEveryProblemOfTheNeededNamesOnly) {
  const auto check = [](const Config& cfg, const std::vector<std::string>& names) -> std::string {
    try {
      cfg.Common.CheckNeededServicesGRPC(names);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  };
  // Entries not asked for, even without a block, are no problem.
  EXPECT_EQ(check(WithServices({{"proxy_services", Client("a:1")}, {"other", std::nullopt}}), {"proxy_services"}), "");
  EXPECT_EQ(check(WithServices({{"proxy_services", std::nullopt}}), {"proxy_services", "dlp_adapter"}),
            "grpc services are not valid: [grpc service proxy_services is nil grpc service proxy_services not found "
            "in config grpc service dlp_adapter not found in config]");
}

TEST(InspectServicesGRPC, ClassifiesEachFinding) {
  const Config cfg = WithServices({{"a", std::nullopt}, {"b", Client("b:1")}, {"c", Client("c:1")}});
  const auto problems = cfg.Common.InspectServicesGRPC({"a", "c", "d"});
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0].kind, ServiceProblem::Kind::Nil);
  EXPECT_EQ(problems[0].name, "a");
  EXPECT_EQ(problems[1].kind, ServiceProblem::Kind::Extra);
  EXPECT_EQ(problems[1].name, "b");
  EXPECT_EQ(problems[2].kind, ServiceProblem::Kind::NotFound);
  EXPECT_EQ(problems[2].name, "a");
  EXPECT_EQ(problems[3].kind, ServiceProblem::Kind::NotFound);
  EXPECT_EQ(problems[3].message, "grpc service d not found in config");
}

TEST(Address, JoinsHostAndDecimalPort) {
  HTTP http;
  http.Port = 8080;
  EXPECT_EQ(http.Address(), ":8080");
  http.Host = "0.0.0.0";
  EXPECT_EQ(http.Address(), "0.0.0.0:8080");
  GRPCServer grpc;
  grpc.Host = "localhost";
  grpc.Port = 9090;
  EXPECT_EQ(grpc.Address(), "localhost:9090");
  PProf pprof;
  EXPECT_EQ(pprof.Address(), ":0");
  Monitoring monitoring;
  monitoring.Host = "m";
  monitoring.Port = 65535;
  EXPECT_EQ(monitoring.Address(), "m:65535");
  ClickHouse clickhouse;
  clickhouse.Host = "ch";
  clickhouse.Port = -1;
  EXPECT_EQ(clickhouse.Address(), "ch:-1");
}

}  // namespace
}  // namespace veil::config
