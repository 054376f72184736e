// The secrets-store fetch against a stand-in store over TLS that requires a client
// certificate, as the real store's certificate login does.
#include "app/secrets_store.h"

#include <atomic>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/error.h"
#include "test_certs.h"
#include "test_http_server.h"

namespace veil::app {
namespace {

using testing::CannedResponse;
using testing::SeenRequest;

constexpr const char* kToken = "hvs.secret-token-never-logged";

struct StoreBehaviour {
  std::string secretData = R"({"DB_ORG_ENC_KEY":"store-key-value-0123456789abcdef","DB_ORG_ENC_IV":"store-iv-16bytes"})";
  bool secretExists = true;
  bool loginGivesToken = true;
  int failuresBeforeLogin = 0;  // 503 answers before the login succeeds
};

logger::Logger MakeLogger(std::shared_ptr<logger::MemorySink> sink) {
  logger::Config config;
  config.Level = "info";
  config.Encoding = "json";
  return logger::NewLogger(config, std::move(sink));
}

class SecretsStoreTest : public ::testing::Test {
 protected:
  testing::TestCA ca_;
  testing::KeyPair storePair_ = ca_.Issue("localhost");
  testing::KeyPair gatewayPair_ = ca_.Issue("veilgate");
  StoreBehaviour behaviour_;
  std::atomic<int> loginAttempts_{0};
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  logger::Logger logger_ = MakeLogger(sink_);

  std::unique_ptr<testing::TestHttpServer> StartStore() {
    auto tls = std::make_unique<testing::TestServerTls>(
        testing::TestServerTls{storePair_.certPem, storePair_.keyPem, ca_.certPem()});
    return std::make_unique<testing::TestHttpServer>(
        [this](const SeenRequest& r) {
          if (r.method == "POST" && r.target == "/v1/auth/cert/login") {
            if (loginAttempts_++ < behaviour_.failuresBeforeLogin) return CannedResponse{503, {}, "{\"errors\":[]}"};
            auto body = boost::json::parse(r.body).as_object();
            if (body["name"] != "orvo-video") return CannedResponse{400, {}, "{\"errors\":[\"role\"]}"};
            if (!behaviour_.loginGivesToken) return CannedResponse{200, {}, "{\"auth\":null}"};
            return CannedResponse{200, {}, std::string("{\"auth\":{\"client_token\":\"") + kToken + "\"}}"};
          }
          if (r.method == "GET" && r.target == "/v1/orvo-video/data/db-encryption-secrets") {
            auto token = r.headers.find("x-vault-token");
            if (token == r.headers.end() || token->second != kToken) {
              return CannedResponse{403, {}, "{\"errors\":[\"permission denied\"]}"};
            }
            if (!behaviour_.secretExists) return CannedResponse{404, {}, "{\"errors\":[]}"};
            return CannedResponse{200, {}, "{\"data\":{\"data\":" + behaviour_.secretData + ",\"metadata\":{}}}"};
          }
          return CannedResponse{404, {}, "{\"errors\":[]}"};
        },
        std::move(tls));
  }

  config::Config ConfigFor(const testing::TestHttpServer& store) {
    config::Config cfg = config::New();
    auto& vault = cfg.Application.Vault;
    vault.Enabled = true;
    vault.Address = store.BaseURL();
    vault.ClientCert = testing::WriteTempFile("vault-client.crt", gatewayPair_.certPem);
    vault.ClientKey = testing::WriteTempFile("vault-client.key", gatewayPair_.keyPem);
    vault.CACert = ca_.certPem();
    cfg.Application.Encryption.Key = "configured-key";
    cfg.Application.Encryption.Iv = "configured-iv-16";
    return cfg;
  }

  void ExpectNoSecretsLogged() {
    const std::string logs = sink_->Text();
    for (const char* secret : {kToken, "store-key-value-0123456789abcdef", "store-iv-16bytes"}) {
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    }
  }
};

TEST_F(SecretsStoreTest, KeyAndIvFromTheStoreReplaceTheConfiguredOnes) {
  struct Case {
    std::string data;
    std::string key;
    std::string iv;
  };
  const std::vector<Case> cases = {
      {R"({"DB_ORG_ENC_KEY":"store-key-value-0123456789abcdef","DB_ORG_ENC_IV":"store-iv-16bytes"})",
       "store-key-value-0123456789abcdef", "store-iv-16bytes"},
      {R"({"DB_ORG_ENC_KEY":"only-the-key"})", "only-the-key", "configured-iv-16"},
      {R"({"DB_ORG_ENC_KEY":"k","DB_ORG_ENC_IV":1234567890123456})", "k", "configured-iv-16"},
      {R"({"DB_ORG_ENC_KEY":"","DB_ORG_ENC_IV":{"nested":true}})", "", "configured-iv-16"},
      {R"({"OTHER":"x"})", "configured-key", "configured-iv-16"},
  };
  auto store = StartStore();
  for (const auto& c : cases) {
    behaviour_.secretData = c.data;
    auto cfg = ConfigFor(*store);
    registerVault(cfg, logger_);
    EXPECT_EQ(cfg.Application.Encryption.Key, c.key) << c.data;
    EXPECT_EQ(cfg.Application.Encryption.Iv, c.iv) << c.data;
  }
  auto requests = store->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].clientCertSubject.find("CN=veilgate"), std::string::npos);
  ExpectNoSecretsLogged();
}

TEST_F(SecretsStoreTest, DisabledStoreMakesNoConnection) {
  auto store = StartStore();
  auto cfg = ConfigFor(*store);
  cfg.Application.Vault.Enabled = false;
  registerVault(cfg, logger_);
  EXPECT_EQ(cfg.Application.Encryption.Key, "configured-key");
  EXPECT_EQ(store->ConnectionsAccepted(), 0);
}

TEST_F(SecretsStoreTest, FailuresAreLoggedAndStopTheStart) {
  auto store = StartStore();
  {
    behaviour_.secretExists = false;
    auto cfg = ConfigFor(*store);
    try {
      registerVault(cfg, logger_);
      ADD_FAILURE() << "a missing secret must fail";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "secret not found: at orvo-video/data/db-encryption-secrets");
    }
    EXPECT_NE(sink_->Text().find("\"msg\":\"Failed to get org keys\""), std::string::npos);
    behaviour_.secretExists = true;
  }
  {
    behaviour_.loginGivesToken = false;
    auto cfg = ConfigFor(*store);
    EXPECT_THROW(registerVault(cfg, logger_), Error);
    EXPECT_NE(sink_->Text().find("Vault cert login error: the login answer carries no client token"),
              std::string::npos);
    behaviour_.loginGivesToken = true;
  }
  {
    auto cfg = ConfigFor(*store);
    cfg.Application.Vault.ClientKey = "/nonexistent/client.key";
    EXPECT_THROW(registerVault(cfg, logger_), Error);
    EXPECT_NE(sink_->Text().find("Vault client error open /nonexistent/client.key"), std::string::npos);
  }
  {
    // A store certificate from an authority nobody configured fails verification...
    auto cfg = ConfigFor(*store);
    cfg.Application.Vault.CACert.clear();
    EXPECT_THROW(registerVault(cfg, logger_), Error);
    EXPECT_NE(sink_->Text().find("Vault cert login error: "), std::string::npos);
    // ...unless verification is switched off.
    cfg.Application.Vault.TlsSkipVerify = true;
    EXPECT_NO_THROW(registerVault(cfg, logger_));
  }
  ExpectNoSecretsLogged();
}

TEST_F(SecretsStoreTest, PassingStoreFailuresAreRetriedABoundedNumberOfTimes) {
  auto store = StartStore();
  behaviour_.failuresBeforeLogin = 2;
  auto cfg = ConfigFor(*store);
  registerVault(cfg, logger_, {3, std::chrono::milliseconds(1)});
  EXPECT_EQ(cfg.Application.Encryption.Key, "store-key-value-0123456789abcdef");
  EXPECT_EQ(loginAttempts_.load(), 3);

  loginAttempts_ = 0;
  behaviour_.failuresBeforeLogin = 10;
  auto again = ConfigFor(*store);
  EXPECT_THROW(registerVault(again, logger_, {3, std::chrono::milliseconds(1)}), Error);
  EXPECT_EQ(loginAttempts_.load(), 3);
}

}  // namespace
}  // namespace veil::app
