// Loading a configuration: file types, environment overrides, key case and the
// lenient conversions.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/error.h"
#include "config/config.h"
#include "config/settings.h"
#include "test_support.h"

namespace veil::config {
namespace {

using testing::ScopedEnv;
using testing::TempFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lets an Error from the parser escape and fail the calling test; LoadError is the helper for
// loads that are expected to fail.
Config Load(const std::string& name, const std::string& content) {
  TempFile file(name, content);
  Config cfg = New();
  ParseCommonConfig(file.path(), cfg);
  return cfg;
}

// Turns both outcomes into one string: the error's message, or "<loaded>" when nothing was thrown.
// A test can then compare a single value, and an unexpected success shows up as a mismatch.
std::string LoadError(const std::string& path) {
  Config cfg = New();
  try {
    ParseCommonConfig(path, cfg);
  } catch (const Error& e) {
    return e.what();
  }
  return "<loaded>";
}

// The named TempFile keeps the file object alive until the load through its path is over.
std::string LoadError(const std::string& name, const std::string& content) {
  TempFile file(name, content);
  return LoadError(file.path());
}

constexpr const char* kFull = R"(
mode: dev
logging:
  level: info
  encoding: json
  development: true
  disableCaller: "1"
  disableStacktrace: false
  requestIDFieldName: rid
  writeToFile:
    isEnabled: true
    path: /tmp/x.log
  applicationName: veilgate
listen:
  http:
    isEnabled: true
    host: 127.0.0.1
    port: 8080
    maxRequestProcessingTime: 1m30s
    ssl:
      isEnabled: true
      server: {cert: certs/s.crt, privateKey: certs/s.key}
    security:
      corsAllowOrigin: [https://a.example, https://b.example]
      corsMaxAge: 12h
      corsAllowHeaders: [X-One]
      jwt: {accessSecret: s1}
      integrationToken: {secret: s2}
  grpc:
    port: "9090"
    maxConcurrentStreams: 100
    maxRequestProcessingTime: 2000000000
    chunkSize: 65536
    ssl: {isEnabled: true, server: {cert: c, privateKey: k}}
  wss: {heartBeatPeriod: 30s, writeWaitDeadline: 10s, maxMessageSize: 1024}
services:
  grpc:
    proxy_services:
      hosts: ["localhost:50051"]
      requestTimeOut: 10s
      connections: {minOpenConns: 1, maxOpenConns: -1, connMaxLifetime: 1h}
      connectionsPerHost: 3
      ssl: {isEnabled: true, server: {caCert: ca.crt, insecureSkipVerify: t}, client: {cert: c.crt, privateKey: c.key}}
infrastructure:
  tracing:
    main: {isEnabled: true, samplerTraceIDRatioBased: 0.25}
  redis:
    mainDB: {db: 3, hosts: [r1, r2]}
  kafka:
    main: {isEnabled: true, topics: {t: {topicName: x}}}
urls:
  baseDomainUrl: https://example.com
unknownTopLevel: {anything: 1}
application:
  httpProxy:
    apiVideo: http://video:8081
    forwardProxy: {url: http://proxy:3128, isEnabled: TRUE}
  grpcProxy: {dmzProxy: [a, b]}
  vault: {enabled: false, tlsSkipVerify: true, caCert: ca.pem, clientCert: vc, clientKey: vk, insecureSkipVerify: F, address: https://vault:8200}
  encryption: {key: k32, iv: iv16, pepper: p40}
  organizationId: org-1
  mutualTls: {isEnabled: true, httpCert: hc, httpKey: hk, grpcCert: gc, grpcKey: gk, clientCA: ca, whitelistCN: [cn1, cn2], skipVerify: 0}
  dlpEnabled: true
)";

TEST(ParseCommonConfig, FillsEveryReadKeyFromYAML) {
  const Config cfg = Load("full.yaml", kFull);
  const Common& c = cfg.Common;
  EXPECT_EQ(c.Mode, "dev");
  EXPECT_EQ(c.Logging.Level, "info");
  EXPECT_EQ(c.Logging.Encoding, "json");
  EXPECT_TRUE(c.Logging.Development);
  EXPECT_TRUE(c.Logging.DisableCaller);
  EXPECT_FALSE(c.Logging.DisableStacktrace);
  EXPECT_EQ(c.Logging.RequestIDFieldName, "rid");
  EXPECT_TRUE(c.Logging.WriteToFile.IsEnabled);
  EXPECT_EQ(c.Logging.WriteToFile.Path, "/tmp/x.log");
  EXPECT_EQ(c.Logging.ApplicationName, "veilgate");

  const HTTP& http = c.Listen.HTTP;
  EXPECT_TRUE(http.IsEnabled);
  EXPECT_EQ(http.Host, "127.0.0.1");
  EXPECT_EQ(http.Port, 8080);
  EXPECT_EQ(http.MaxRequestProcessingTime, std::chrono::seconds(90));
  EXPECT_TRUE(http.SSL.IsEnabled);
  EXPECT_EQ(http.SSL.Server.Cert, "certs/s.crt");
  EXPECT_EQ(http.SSL.Server.PrivateKey, "certs/s.key");
  EXPECT_THAT(http.Security.CorsAllowOrigin, ElementsAre("https://a.example", "https://b.example"));
  EXPECT_EQ(http.Security.CorsMaxAge, std::chrono::hours(12));
  EXPECT_THAT(http.Security.CorsAllowHeaders, ElementsAre("X-One"));
  EXPECT_EQ(http.Security.JWT.AccessSecret, "s1");
  EXPECT_EQ(http.Security.IntegrationToken.Secret, "s2");

  const GRPCServer& grpc = c.Listen.GRPC;
  EXPECT_EQ(grpc.Port, 9090);
  EXPECT_EQ(grpc.MaxConcurrentStreams, 100u);
  EXPECT_EQ(grpc.MaxRequestProcessingTime, std::chrono::seconds(2));  // bare number: nanoseconds
  EXPECT_EQ(grpc.ChunkSizeB, 65536u);
  EXPECT_EQ(grpc.SSL.Server.PrivateKey, "k");
  EXPECT_EQ(c.Listen.WSS.MaxMessageSizeB, 1024);
  EXPECT_EQ(c.Listen.WSS.HeartBeatPeriod, std::chrono::seconds(30));

  const auto proxy = c.Services.GRPC.at("proxy_services");
  ASSERT_TRUE(proxy.has_value());
  EXPECT_THAT(proxy->Hosts, ElementsAre("localhost:50051"));
  EXPECT_EQ(proxy->RequestTimeOut, std::chrono::seconds(10));
  EXPECT_EQ(proxy->Connections.MinOpenConns, 1);
  EXPECT_EQ(proxy->Connections.MaxOpenConns, -1);
  EXPECT_EQ(proxy->Connections.ConnMaxLifetime, std::chrono::hours(1));
  EXPECT_EQ(proxy->ConnectionsPerHost, 3u);
  EXPECT_TRUE(proxy->SSL.IsEnabled);
  EXPECT_EQ(proxy->SSL.Server.CACert, "ca.crt");
  EXPECT_TRUE(proxy->SSL.Server.InsecureSkipVerify);
  EXPECT_EQ(proxy->SSL.Client.Cert, "c.crt");
  EXPECT_EQ(proxy->SSL.Client.PrivateKey, "c.key");

  EXPECT_TRUE(c.Infrastructure.Tracing.Main.IsEnabled);
  EXPECT_DOUBLE_EQ(c.Infrastructure.Tracing.Main.SamplerTraceIDRatioBased, 0.25);
  EXPECT_EQ(c.Infrastructure.Redis.MainDB.DBIndex, 3u);
  EXPECT_THAT(c.Infrastructure.Redis.MainDB.Hosts, ElementsAre("r1", "r2"));
  EXPECT_EQ(c.Urls.BaseDomainUrl, "https://example.com");

  const Application& a = cfg.Application;
  EXPECT_EQ(a.HttpProxy.ApiVideo, "http://video:8081");
  EXPECT_EQ(a.HttpProxy.ForwardProxy.Url, "http://proxy:3128");
  EXPECT_TRUE(a.HttpProxy.ForwardProxy.IsEnabled);
  EXPECT_THAT(a.GrpcProxy.DmzProxy, ElementsAre("a", "b"));
  EXPECT_FALSE(a.Vault.Enabled);
  EXPECT_TRUE(a.Vault.TlsSkipVerify);
  EXPECT_EQ(a.Vault.CACert, "ca.pem");
  EXPECT_EQ(a.Vault.ClientCert, "vc");
  EXPECT_EQ(a.Vault.ClientKey, "vk");
  EXPECT_FALSE(a.Vault.InsecureSkipVerify);
  EXPECT_EQ(a.Vault.Address, "https://vault:8200");
  EXPECT_EQ(a.Encryption.Key, "k32");
  EXPECT_EQ(a.Encryption.Iv, "iv16");
  EXPECT_EQ(a.Encryption.Pepper, "p40");
  EXPECT_EQ(a.OrganizationID, "org-1");
  EXPECT_TRUE(a.MutualTLS.IsEnabled);
  EXPECT_EQ(a.MutualTLS.HttpCert, "hc");
  EXPECT_EQ(a.MutualTLS.HttpKey, "hk");
  EXPECT_EQ(a.MutualTLS.GrpcCert, "gc");
  EXPECT_EQ(a.MutualTLS.GrpcKey, "gk");
  EXPECT_EQ(a.MutualTLS.ClientCA, "ca");
  EXPECT_THAT(a.MutualTLS.WhitelistCN, ElementsAre("cn1", "cn2"));
  EXPECT_FALSE(a.MutualTLS.SkipVerify);
  EXPECT_TRUE(a.DlpEnabled);
}

// ParseCommonConfig fills the caller's Config in place and must leave the service ID and start
// time from New untouched. Both are read before the load so that they can be compared afterwards.
TEST(ParseCommonConfig, KeepsTheIdentityMadeByNew) {
  TempFile file("c.yaml", "mode: prod\n");
  Config cfg = New();
  const std::string id = cfg.GetServiceID();
  const auto at = cfg.GetStartAt();
  ParseCommonConfig(file.path(), cfg);
  EXPECT_EQ(cfg.GetServiceID(), id);
  EXPECT_EQ(cfg.GetStartAt(), at);
}

TEST(ParseCommonConfig, MatchesKeysWithoutRegardToLetterCase) {
  const Config cfg = Load("c.yaml",
                          "MODE: Dev\n"
                          "Listen:\n  HTTP:\n    PORT: 7070\n    MaxRequestProcessingTIME: 5s\n"
                          "Services:\n  GRPC:\n    Proxy_Services:\n      HOSTS: [h:1]\n"
                          "APPLICATION:\n  DLPENABLED: true\n  httpproxy:\n    APIVIDEO: http://v\n");
  // Letter case is ignored for keys only; the value keeps its capital.
  EXPECT_EQ(cfg.Common.Mode, "Dev");
  EXPECT_EQ(cfg.Common.Listen.HTTP.Port, 7070);
  EXPECT_EQ(cfg.Common.Listen.HTTP.MaxRequestProcessingTime, std::chrono::seconds(5));
  // Entry names are lower-cased like every other key.
  ASSERT_TRUE(cfg.GetServicesGRPCByName("proxy_services").has_value());
  EXPECT_THAT(cfg.GetServicesGRPCByName("proxy_services")->Hosts, ElementsAre("h:1"));
  EXPECT_TRUE(cfg.Application.DlpEnabled);
  EXPECT_EQ(cfg.Application.HttpProxy.ApiVideo, "http://v");
}

// The JSON reader must lead to the same fields as the YAML one, with the same conversions: "3s" is
// a text in the file and becomes three seconds.
TEST(ParseCommonConfig, ReadsJSONFiles) {
  const Config cfg = Load("c.json",
                          R"({"mode":"dev","listen":{"http":{"port":8081,"isEnabled":true}},)"
                          R"("services":{"grpc":{"proxy_services":{"hosts":["a:1"],"requestTimeOut":"3s"},"x":null}},)"
                          R"("infrastructure":{"tracing":{"main":{"samplerTraceIDRatioBased":0.5}}}})");
  EXPECT_EQ(cfg.Common.Mode, "dev");
  EXPECT_EQ(cfg.Common.Listen.HTTP.Port, 8081);
  EXPECT_TRUE(cfg.Common.Listen.HTTP.IsEnabled);
  EXPECT_EQ(cfg.GetServicesGRPCByName("proxy_services")->RequestTimeOut, std::chrono::seconds(3));
  // A null entry is kept as a key with an empty optional and is not dropped, so a caller can tell
  // an entry without a block from one that is absent.
  EXPECT_EQ(cfg.Common.Services.GRPC.count("x"), 1u);
  EXPECT_FALSE(cfg.Common.Services.GRPC.at("x").has_value());
  EXPECT_DOUBLE_EQ(cfg.Common.Infrastructure.Tracing.Main.SamplerTraceIDRatioBased, 0.5);
}

// An empty file counts as an empty map and loads without error, whereas a document whose top level
// is a list is refused.
TEST(ParseCommonConfig, EmptyDocumentLoadsNothing) {
  const Config cfg = Load("c.yml", "");
  EXPECT_EQ(cfg.Common.Mode, "");
  EXPECT_TRUE(cfg.Common.Services.GRPC.empty());
}

// ---- environment overrides ----

struct EnvCase {
  const char* name;
  std::string file;
  // An empty optional leaves the variable unset, which is a different case from setting it to an
  // empty text.
  std::optional<std::string> value;  // LISTEN_HTTP_PORT
  std::uint16_t wantPort;
};

TEST(ParseCommonConfig, EnvironmentOverridesOnlyKeysPresentInTheFile) {
  const EnvCase cases[] = {
      {"present and set", "listen:\n  http:\n    port: 8080\n", "9090", 9090},
      {"present and unset", "listen:\n  http:\n    port: 8080\n", std::nullopt, 8080},
      {"present and empty", "listen:\n  http:\n    port: 8080\n", "", 8080},
      {"absent from the file", "listen:\n  http:\n    host: h\n", "9090", 0},
      {"present without a value", "listen:\n  http:\n    port:\n", "9090", 9090},
      {"key written in capitals", "LISTEN:\n  Http:\n    Port: 8080\n", "9191", 9191},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before Load, because the environment is read during loading, and made anew for each row
    // so that no value carries over.
    ScopedEnv env("LISTEN_HTTP_PORT", c.value);
    EXPECT_EQ(Load("c.yaml", c.file).Common.Listen.HTTP.Port, c.wantPort);
  }
}

// The variable replaces the whole list and is split at commas, so c:3 from the file disappears.
// The key proxy_services has an underscore of its own, so a name alone does not show where one key
// ends and the next begins; names are therefore made from the keys in the file, not the other way
// round.
TEST(ParseCommonConfig, EnvironmentListReplacesFileList) {
  ScopedEnv env("SERVICES_GRPC_PROXY_SERVICES_HOSTS", "a:1,b:2");
  const Config cfg = Load("c.yaml", "services:\n  grpc:\n    proxy_services:\n      hosts: [localhost:50051, c:3]\n");
  EXPECT_THAT(cfg.GetServicesGRPCByName("proxy_services")->Hosts, ElementsAre("a:1", "b:2"));
}

TEST(ParseCommonConfig, EnvironmentValuesUseTheSameConversions) {
  ScopedEnv a("APPLICATION_VAULT_ENABLED", "1");
  ScopedEnv b("LISTEN_GRPC_MAXREQUESTPROCESSINGTIME", "1m30s");
  // In the file this list is empty, yet it still counts as a present key and can be overridden.
  ScopedEnv c("APPLICATION_MUTUALTLS_WHITELISTCN", " x, y");
  ScopedEnv d("MODE", "DEV");
  ScopedEnv e("APPLICATION_ENCRYPTION_KEY", "from-env");
  const Config cfg = Load("c.yaml",
                          "mode: prod\n"
                          "listen:\n  grpc:\n    maxRequestProcessingTime: 1s\n"
                          "application:\n  vault:\n    enabled: false\n  mutualTls:\n    whitelistCN: []\n"
                          "  encryption:\n    key: from-file\n");
  EXPECT_TRUE(cfg.Application.Vault.Enabled);
  EXPECT_EQ(cfg.Common.Listen.GRPC.MaxRequestProcessingTime, std::chrono::seconds(90));
  EXPECT_THAT(cfg.Application.MutualTLS.WhitelistCN, ElementsAre(" x", " y"));  // no trimming
  // The environment supplies "DEV" in place of prod, and IsDevEnv accepts it in capitals.
  EXPECT_TRUE(cfg.IsDevEnv());
  EXPECT_EQ(cfg.Application.Encryption.Key, "from-env");
}

// An overriding value goes through the same decoding as one from the file, so the message names
// the configuration key and quotes the text that could not be converted.
TEST(ParseCommonConfig, EnvironmentConversionFailureNamesTheKey) {
  ScopedEnv env("LISTEN_HTTP_PORT", "eighty");
  const std::string error = LoadError("c.yaml", "listen:\n  http:\n    port: 8080\n");
  EXPECT_THAT(error, StartsWith("unmarshal config, file=["));
  EXPECT_THAT(error, HasSubstr("listen.http.port"));
  EXPECT_THAT(error, HasSubstr("\"eighty\""));
}

// The lookup is passed in as a function, so the test can record each name asked for without
// touching the process environment. Single values, lists and keys without a value are leaves; the
// empty map "nested" has none and leads to no question.
TEST(ApplyEnvironment, VisitsEveryLeafByUpperCasedPath) {
  SettingsNode root = ParseYAMLSettings("a:\n  b: 1\n  list: [x]\n  empty:\n  nested: {}\nc: 2\n");
  std::vector<std::string> asked;
  ApplyEnvironment(root, [&asked](const std::string& name) -> std::optional<std::string> {
    asked.push_back(name);
    if (name == "A_LIST") return "p,q";
    // Answers with an empty text, which must leave the 2 from the file in place.
    if (name == "C") return "";
    return std::nullopt;
  });
  // Names are asked for in the order of the file, each with its full path from the root.
  EXPECT_THAT(asked, ElementsAre("A_B", "A_LIST", "A_EMPTY", "C"));
  ASSERT_NE(root.Find("a"), nullptr);
  // Find ignores letter case, so "A" and "List" reach the keys written in small letters.
  const SettingsNode* list = root.Find("A")->Find("List");
  ASSERT_NE(list, nullptr);
  // The override turns the list node into a text node holding "p,q"; splitting at commas is left
  // to the later conversion.
  EXPECT_EQ(list->kind, SettingsNode::Kind::Text);
  EXPECT_EQ(list->text, "p,q");
  EXPECT_EQ(root.Find("c")->text, "2");
}

// ---- conversions ----

struct ConversionCase {
  const char* yaml;
  bool wantError;
  const char* errorPart;  // part of the error text when wantError
};

TEST(ParseCommonConfig, ConvertsTextsLenientlyAndNamesTheKeyOnFailure) {
  const ConversionCase cases[] = {
      {"listen: {http: {isEnabled: 'true'}}", false, ""},
      {"listen: {http: {isEnabled: T}}", false, ""},
      {"listen: {http: {isEnabled: ''}}", false, ""},
      {"listen: {http: {isEnabled: yes}}", true, "'listen.http.isEnabled': cannot parse \"yes\" as a boolean"},
      {"listen: {http: {port: '8080'}}", false, ""},
      {"listen: {http: {port: ''}}", false, ""},
      {"listen: {grpc: {maxRequestProcessingTime: ''}}", true, "invalid duration"},
      {"listen: {http: {port: 65535}}", false, ""},
      {"listen: {http: {port: 65536}}", true, "'listen.http.port': cannot parse \"65536\" as a port: value out of range"},
      {"listen: {http: {port: -1}}", true, "'listen.http.port': cannot parse \"-1\" as a port"},
      {"listen: {http: {port: 80.5}}", true, "'listen.http.port': cannot parse \"80.5\" as a port"},
      {"listen: {http: {port: [1]}}", true, "'listen.http.port': expected a port, got a list"},
      {"listen: {grpc: {maxConcurrentStreams: 4294967296}}", true, "as an unsigned 32-bit integer: value out of range"},
      {"listen: {grpc: {chunkSize: 18446744073709551615}}", false, ""},
      {"listen: {grpc: {maxRequestProcessingTime: 5x}}", true,
       "'listen.grpc.maxRequestProcessingTime': time: unknown unit \"x\" in duration \"5x\""},
      {"listen: {grpc: {maxRequestProcessingTime: 1.5}}", true, "time: missing unit in duration \"1.5\""},
      {"listen: {http: {security: {corsMaxAge: 300ms}}}", false, ""},
      {"listen: {http: {security: {corsAllowOrigin: {a: b}}}}", true,
       "'listen.http.security.corsAllowOrigin': expected a list, got a map"},
      {"listen: {http: {security: {corsAllowOrigin: [[a]]}}}", true,
       "'listen.http.security.corsAllowOrigin[0]': expected a text, got a list"},
      {"listen: {http: 5}", true, "'listen.http': expected a map, got a text"},
      {"mode: {a: b}", true, "'mode': expected a text, got a map"},
      {"services: {grpc: {proxy_services: {hosts: [a], connections: {maxOpenConns: ten}}}}", true,
       "'services.grpc.proxy_services.connections.maxOpenConns': cannot parse \"ten\" as an integer"},
      {"services: {grpc: {proxy_services: text}}", true, "'services.grpc.proxy_services': expected a map, got a text"},
      {"infrastructure: {tracing: {main: {samplerTraceIDRatioBased: half}}}", true, "as a real number"},
      {"infrastructure: {tracing: {main: {samplerTraceIDRatioBased: '1e-3'}}}", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const std::string error = LoadError("c.yaml", c.yaml);
    if (c.wantError) {
      EXPECT_THAT(error, StartsWith("unmarshal config, file=["));
      EXPECT_THAT(error, HasSubstr("]: error decoding '"));
      EXPECT_THAT(error, HasSubstr(c.errorPart));
    } else {
      EXPECT_EQ(error, "<loaded>");
    }
  }
}

TEST(ParseCommonConfig, ConvertedValuesAreTheExpectedOnes) {
  // An empty text is zero: the system chooses the port.
  EXPECT_EQ(Load("c.yaml", "listen:\n  grpc:\n    port: ''\n").Common.Listen.GRPC.Port, 0);
  const Config cfg = Load("c.yaml",
                          "listen:\n  http:\n    isEnabled: 'T'\n    port: '+443'\n"
                          "  grpc:\n    maxRequestProcessingTime: 250\n"
                          "application:\n  grpcProxy:\n    dmzProxy: 'a,,b'\n  mutualTls:\n    whitelistCN: ''\n");
  EXPECT_TRUE(cfg.Common.Listen.HTTP.IsEnabled);
  EXPECT_EQ(cfg.Common.Listen.HTTP.Port, 443);
  EXPECT_EQ(cfg.Common.Listen.GRPC.MaxRequestProcessingTime.count(), 250);
  EXPECT_THAT(cfg.Application.GrpcProxy.DmzProxy, ElementsAre("a", "", "b"));
  EXPECT_TRUE(cfg.Application.MutualTLS.WhitelistCN.empty());
}

// ---- file selection and read failures ----

TEST(ParseCommonConfig, EmptyPathIsTheNotFoundError) {
  // An empty path has its own message and does not end in the "no such file" text used for a
  // missing file.
  EXPECT_EQ(LoadError(""), "read config, file=[]: Config File \"config\" Not Found in \"[]\"");
}

struct TypeCase {
  const char* name;
  std::string wantError;  // empty: loads
};

// The type is whatever follows the last dot, compared with letter case: c.yaml.bak is of type
// "bak", and c.YAML is refused. No dot and a trailing dot both give an empty type. The toml, env
// and ini types are recognised but rejected with a message of their own.
TEST(ParseCommonConfig, ChoosesTheFormatByExactExtension) {
  const TypeCase cases[] = {
      {"c.yaml", ""},
      {"c.yml", ""},
      {"c.json", ""},
      {"c.YAML", "Unsupported Config Type \"YAML\""},
      {"c.Yml", "Unsupported Config Type \"Yml\""},
      {"c.txt", "Unsupported Config Type \"txt\""},
      {"config", "Unsupported Config Type \"\""},
      {"c.", "Unsupported Config Type \"\""},
      {"c.yaml.bak", "Unsupported Config Type \"bak\""},
      {"c.toml", "config type \"toml\" is not supported by this build"},
      {"c.env", "config type \"env\" is not supported by this build"},
      {"c.ini", "config type \"ini\" is not supported by this build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The content suits the format, an empty object for JSON and one key for the rest, so a
    // failure can be due only to the extension.
    TempFile file(c.name, std::string(c.name).find("json") != std::string::npos ? "{}" : "mode: dev\n");
    const std::string error = LoadError(file.path());
    if (c.wantError.empty()) {
      EXPECT_EQ(error, "<loaded>");
    } else {
      EXPECT_EQ(error, "read config, file=[" + file.path() + "]: " + c.wantError);
    }
  }
}

TEST(ParseCommonConfig, ExtensionIsTakenFromTheLastPathElement) {
  // This file is never loaded; it only provides an existing directory to build the path from.
  TempFile file("x", "");
  // The only dot that could mislead is in the directory name: cutting at the last dot of the whole
  // path would give "yaml/config". Neither dir.yaml nor the file in it is created here, yet the
  // error is about the type, so the extension is checked before anything is opened.
  const std::string path = file.dir() + "/dir.yaml/config";
  EXPECT_EQ(LoadError(path), "read config, file=[" + path + "]: Unsupported Config Type \"\"");
}

TEST(ParseCommonConfig, ReportsMissingFilesAndParseErrors) {
  TempFile file("present.yaml", "");
  const std::string missing = file.dir() + "/missing.yaml";
  EXPECT_EQ(LoadError(missing), "read config, file=[" + missing + "]: open " + missing + ": no such file or directory");

  const std::string bad = LoadError("bad.yaml", "mode: [unclosed\n");
  EXPECT_THAT(bad, StartsWith("read config, file=["));
  EXPECT_THAT(bad, HasSubstr("bad.yaml]: While parsing config: yaml: line"));

  EXPECT_THAT(LoadError("list.yaml", "- a\n- b\n"), HasSubstr("While parsing config: yaml: the document's top level is not a map"));

  // Aliases into the node that holds them, aliases expanding beyond any configuration, and
  // a key given twice are refused, not followed for ever, expanded into all memory or
  // silently overridden.
  std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 8; ++level) {
    laughs += fmt::format("a{}: &a{} [", level, level);
    for (int i = 0; i < 10; ++i) laughs += fmt::format("{}*a{}", i ? ", " : "", level - 1);
    laughs += "]\n";
  }
  const struct {
    std::string yaml;
    std::string errorPart;
  } refused[] = {
      {"a: &a\n  b: *a\nmode: dev\n", "an alias refers to a node that holds it"},
      {"a: &a [*a]\n", "an alias refers to a node that holds it"},
      {laughs, "excessive aliasing"},
      {"mode: prod\nmode: dev\n", "line 2: mapping key \"mode\" already defined"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.yaml.substr(0, 40));
    const std::string error = LoadError("alias.yaml", c.yaml);
    EXPECT_THAT(error, HasSubstr("While parsing config: yaml: "));
    EXPECT_THAT(error, HasSubstr(c.errorPart));
  }
  // An alias of a node elsewhere is followed, as before.
  EXPECT_EQ(Load("c.yaml", "base: &base dev\nmode: *base\n").Common.Mode, "dev");
  EXPECT_THAT(LoadError("bad.json", "{\"mode\": }"), HasSubstr("bad.json]: While parsing config: json: "));
}

}  // namespace
}  // namespace veil::config
