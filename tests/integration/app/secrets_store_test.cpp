// The secrets-store fetch against a stand-in store over TLS that requires a client
// certificate, as the real store's certificate login does.
#include "app/secrets_store.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "test_certs.h"
#include "secrets_store/secrets_store_standin.h"

namespace veil::app {
namespace {


// StartStore serves these two as the default secret and ExpectNoSecretsLogged searches the log for
// them. Some expectations below repeat them as literals, so a new value has to be changed there
// too.
constexpr const char* kSecretKey = "store-key-value-0123456789abcdef";
constexpr const char* kSecretIv = "store-iv-16bytes";

// Tests keep a second reference to the sink and read back what was logged. The encoding must stay
// JSON, because one check looks for the text "msg":"Failed to get org keys" with its quotes.
logger::Logger MakeLogger(std::shared_ptr<logger::MemorySink> sink) {
  logger::Config config;
  config.Level = "info";
  config.Encoding = "json";
  return logger::NewLogger(config, std::move(sink));
}

class SecretsStoreTest : public ::testing::Test {
 protected:
  // Members are built in this order, and it matters: the authority must exist before it issues the
  // two pairs, and the sink before the logger that writes to it.
  testing::TestCA ca_;
  testing::KeyPair storePair_ = ca_.Issue("localhost");
  // The first test looks for this name as CN=veilgate in the certificate subject the store saw.
  testing::KeyPair gatewayPair_ = ca_.Issue("veilgate");
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  logger::Logger logger_ = MakeLogger(sink_);

  // Each call starts a separate store, so a test can run two side by side. All of them share the
  // fixture's authority, both for their own certificate and for the client certificates they
  // accept.
  std::unique_ptr<standin::SecretsStoreStandin> StartStore() {
    standin::SecretsStoreOptions options;
    options.certPem = storePair_.certPem;
    options.keyPem = storePair_.keyPem;
    options.clientCaPem = ca_.certPem();
    // The JSON is joined by hand without escaping, so the two constants must hold no quotes or
    // backslashes.
    options.secretDataJson =
        std::string("{\"DB_ORG_ENC_KEY\":\"") + kSecretKey + "\",\"DB_ORG_ENC_IV\":\"" + kSecretIv + "\"}";
    return std::make_unique<standin::SecretsStoreStandin>(options);
  }

  // Gives a configuration that works against the given store; a failure test then spoils one
  // setting of its own copy. The client pair is passed as file names, the authority as PEM text.
  config::Config ConfigFor(const standin::SecretsStoreStandin& store) {
    config::Config cfg = config::New();
    auto& vault = cfg.Application.Vault;
    vault.Enabled = true;
    vault.Address = store.BaseURL();
    vault.ClientCert = testing::WriteTempFile("vault-client.crt", gatewayPair_.certPem);
    vault.ClientKey = testing::WriteTempFile("vault-client.key", gatewayPair_.keyPem);
    vault.CACert = ca_.certPem();
    // Recognisable values, so that a test can tell a setting the store replaced from one left
    // alone.
    cfg.Application.Encryption.Key = "configured-key";
    cfg.Application.Encryption.Iv = "configured-iv-16";
    return cfg;
  }

  // Searches everything logged since the fixture was built, so one call at the end covers all the
  // cases of a test. "hvs." is how the store's client tokens begin.
  void ExpectNoSecretsLogged() {
    const std::string logs = sink_->Text();
    for (const char* secret : {"hvs.", kSecretKey, kSecretIv}) {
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
  // Key and IV are taken independently: a member that is absent or no string leaves the configured
  // value. In the third case the IV is a number, so the key becomes "k" while the IV stays
  // "configured-iv-16".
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
    store->SetSecretData(c.data);
    // A fresh configuration for each case, since registerVault writes into the one it is given and
    // a key from the case before would hide a missing one.
    auto cfg = ConfigFor(*store);
    registerVault(cfg, logger_);
    EXPECT_EQ(cfg.Application.Encryption.Key, c.key) << c.data;
    EXPECT_EQ(cfg.Application.Encryption.Iv, c.iv) << c.data;
  }
  auto requests = store->Requests();
  // Must stop the test here, as the next line reads the first element.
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
  // Counts connections rather than logins, so even a handshake without a request would show.
  EXPECT_EQ(store->ConnectionsAccepted(), 0);
}

TEST_F(SecretsStoreTest, FailuresAreLoggedAndStopTheStart) {
  auto store = StartStore();
  {
    store->SetSecretData("");
    auto cfg = ConfigFor(*store);
    try {
      registerVault(cfg, logger_);
      ADD_FAILURE() << "a missing secret must fail";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "secret not found: at orvo-video/data/db-encryption-secrets");
    }
    EXPECT_NE(sink_->Text().find("\"msg\":\"Failed to get org keys\""), std::string::npos);
    // A secret that exists but has neither member is no failure, so the later blocks can get past
    // the read. The last one needs this to finish without throwing.
    store->SetSecretData("{}");
  }
  {
    store->OmitTokenOnLogin(true);
    auto cfg = ConfigFor(*store);
    // Here the login itself succeeds; the missing token in its answer is what stops the start.
    EXPECT_THROW(registerVault(cfg, logger_), Error);
    EXPECT_NE(sink_->Text().find("Vault cert login error: the login answer carries no client token"),
              std::string::npos);
    store->OmitTokenOnLogin(false);
  }
  {
    auto cfg = ConfigFor(*store);
    cfg.Application.Vault.ClientKey = "/nonexistent/client.key";
    EXPECT_THROW(registerVault(cfg, logger_), Error);
    EXPECT_NE(sink_->Text().find("Vault client error open /nonexistent/client.key"), std::string::npos);
  }
  {
    // A client certificate that is no PEM, or a key of another certificate: the client's
    // own fault, told as such, and the store is never asked.
    const int attemptsBefore = store->LoginAttempts();
    struct Case {
      std::string cert, key, message;
    } cases[] = {
        {"garbage", gatewayPair_.keyPem, "tls: failed to find any PEM data in certificate input"},
        {gatewayPair_.certPem, ca_.Issue("someone-else").keyPem, "tls: private key does not match public key"},
    };
    for (const Case& c : cases) {
      auto cfg = ConfigFor(*store);
      cfg.Application.Vault.ClientCert = testing::WriteTempFile("bad-client.crt", c.cert);
      cfg.Application.Vault.ClientKey = testing::WriteTempFile("bad-client.key", c.key);
      EXPECT_THROW(registerVault(cfg, logger_), Error);
      EXPECT_NE(sink_->Text().find("Vault client error " + c.message), std::string::npos) << c.message;
    }
    // So is a store authority that is neither a readable file nor PEM text.
    for (const auto& [ca, message] : {std::pair{std::string("/nonexistent/store-ca.crt"), std::string("/nonexistent/store-ca.crt")},
                                      std::pair{std::string("-----BEGIN CERTIFICATE-----\nbroken\n"), std::string("text")}}) {
      auto cfg = ConfigFor(*store);
      cfg.Application.Vault.CACert = ca;
      EXPECT_THROW(registerVault(cfg, logger_), Error);
      // An authority given as a path is named in the message, while one given as PEM is only
      // called "text", so its content stays out of the log.
      EXPECT_NE(sink_->Text().find("Vault client error store CA certificate " + message +
                                   ": neither a readable file nor PEM certificates"),
                std::string::npos)
          << ca;
    }
    // Four spoiled configurations later the count is unchanged: each failed before a login was
    // tried.
    EXPECT_EQ(store->LoginAttempts(), attemptsBefore);
  }
  {
    // A store certificate from an authority nobody configured fails verification...
    auto cfg = ConfigFor(*store);
    cfg.Application.Vault.CACert.clear();
    EXPECT_THROW(registerVault(cfg, logger_), Error);
    EXPECT_NE(sink_->Text().find("Vault cert login error: "), std::string::npos);
    // ...unless verification is switched off.
    cfg.Application.Vault.TlsSkipVerify = true;
    // Only the check of the store's certificate is dropped; the store still asks for the client's,
    // which this configuration keeps.
    EXPECT_NO_THROW(registerVault(cfg, logger_));
  }
  ExpectNoSecretsLogged();
}

TEST_F(SecretsStoreTest, PassingStoreFailuresAreRetriedABoundedNumberOfTimes) {
  auto store = StartStore();
  store->FailNextLogins(2);
  auto cfg = ConfigFor(*store);
  // The 3 counts all attempts, the first included: two failures and then a success make three
  // logins. The pause of one millisecond keeps the test short.
  registerVault(cfg, logger_, {3, std::chrono::milliseconds(1)});
  EXPECT_EQ(cfg.Application.Encryption.Key, "store-key-value-0123456789abcdef");
  EXPECT_EQ(store->LoginAttempts(), 3);

  // More failures than attempts, so none of the three can succeed. The store's count runs on from
  // before: 3 + 3 = 6.
  store->FailNextLogins(10);
  auto again = ConfigFor(*store);
  EXPECT_THROW(registerVault(again, logger_, {3, std::chrono::milliseconds(1)}), Error);
  EXPECT_EQ(store->LoginAttempts(), 6);
}

TEST_F(SecretsStoreTest, AStandbyStoreSendsTheClientToTheActiveOne) {
  auto active = StartStore();
  auto standby = StartStore();
  standby->RedirectTo(active->BaseURL());
  auto cfg = ConfigFor(*standby);
  registerVault(cfg, logger_);
  EXPECT_EQ(cfg.Application.Encryption.Key, kSecretKey);
  // The login has to arrive at the active store, not just the read that follows it.
  EXPECT_EQ(active->LoginAttempts(), 1);
  ExpectNoSecretsLogged();
}

TEST_F(SecretsStoreTest, NeitherAddressPasswordsNorKeyTextsReachTheLog) {
  auto store = StartStore();
  {
    // The store fails every attempt: the failure names the request's URL.
    store->FailNextLogins(10);
    auto cfg = ConfigFor(*store);
    const std::string base = store->BaseURL();
    // Puts a user name and password between scheme and host: the + 3 steps over the three
    // characters of "://", which stay in the first part.
    cfg.Application.Vault.Address = base.substr(0, base.find("://") + 3) + "admin:S3cretPassw0rd@" +
                                    base.substr(base.find("://") + 3);
    try {
      registerVault(cfg, logger_, {2, std::chrono::milliseconds(1)});
      ADD_FAILURE() << "a failing store must stop the start";
    } catch (const std::exception& e) {
      // The user name stays readable and only the password is masked, so the message still helps
      // to find the wrong setting.
      EXPECT_NE(std::string(e.what()).find("admin:***@"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("S3cretPassw0rd"), std::string::npos) << e.what();
    }
    // Two attempts used up two of the ten failures; the rest must be cleared, or they would meet
    // later logins.
    store->FailNextLogins(0);
  }
  {
    // A key written into the setting as text, where a file name belongs.
    auto cfg = ConfigFor(*store);
    cfg.Application.Vault.ClientKey = gatewayPair_.keyPem;
    EXPECT_THROW(registerVault(cfg, logger_), Error);
    // The message names the setting in place of its value, which here is the key itself.
    EXPECT_NE(sink_->Text().find("open application.vault.clientKey (PEM text where a file name belongs)"),
              std::string::npos)
        << sink_->Text();
  }
  const std::string logs = sink_->Text();
  EXPECT_EQ(logs.find("S3cretPassw0rd"), std::string::npos);
  // These words stand in the header line of a PEM key, so this catches a quoted key whatever its
  // content.
  EXPECT_EQ(logs.find("PRIVATE KEY"), std::string::npos);
}

TEST_F(SecretsStoreTest, OddAnswersStopTheStartWithWhatWasWrong) {
  auto store = StartStore();
  {
    // A token with a line break would add headers to the secret's read.
    store->IssueToken("hvs.abc\r\nX-Evil: 1");
    auto cfg = ConfigFor(*store);
    EXPECT_THROW(registerVault(cfg, logger_), Error);
    EXPECT_NE(sink_->Text().find("Vault error setting token: the client token holds control characters"),
              std::string::npos)
        << sink_->Text();
    // The login is a POST and reading the secret is not, so a log of nothing but POSTs shows that
    // the bad token was never used.
    for (const auto& request : store->Requests()) EXPECT_EQ(request.method, "POST");  // no read was sent
    store->IssueToken("");
  }
  {
    store->AnswerReadWith("hello");
    auto cfg = ConfigFor(*store);
    try {
      registerVault(cfg, logger_);
      ADD_FAILURE() << "an answer that is no JSON must stop the start";
    } catch (const std::exception& e) {
      // rfind with position 0 tests for a prefix only. What follows the colon is left open, so the
      // wording of the parser's own error may change.
      EXPECT_EQ(std::string(e.what()).rfind("the secrets store's answer is no JSON: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace veil::app
