#pragma once
// A stand-in for the part of the secrets store the gateway uses: certificate login over
// TLS with a client certificate (checked against the store's CA) and a role, then a
// key/value version 2 read of one secret on one mount.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "http_server/http_server.h"

namespace veil::standin {

struct SecretsStoreOptions {
  std::string certPem;      // the store's server certificate
  std::string keyPem;
  std::string clientCaPem;  // authority of accepted client certificates
  std::string role = "orvo-video";
  std::string mount = "orvo-video";
  std::string secretPath = "db-encryption-secrets";
  std::string secretDataJson = "{}";  // the secret's data object; empty: the secret is missing
  int port = 0;                       // 0: a free port
};

class SecretsStoreStandin {
 public:
  explicit SecretsStoreStandin(SecretsStoreOptions options);

  std::string BaseURL() const { return server_->BaseURL(); }
  int port() const { return server_->port(); }
  // Replaces the secret's data (a JSON object text); empty: the secret does not exist.
  void SetSecretData(std::string json);
  // Answers the next `count` logins with 503 (a store that is starting up).
  void FailNextLogins(int count) { failLogins_ = count; }
  // Answers logins without a client token (a misconfigured store).
  void OmitTokenOnLogin(bool omit) { omitToken_ = omit; }
  // Hands out `token` at logins instead of a fresh one (empty: fresh ones again).
  void IssueToken(std::string token);
  // Answers every request with 307 to the same target at `baseURL`, as a standby store
  // sends its clients to the active one (empty: answers itself again).
  void RedirectTo(std::string baseURL);
  // Answers the secret's read with `body` as it stands (empty: the secret as set).
  void AnswerReadWith(std::string body);
  int LoginAttempts() const { return loginAttempts_.load(); }
  int ConnectionsAccepted() const { return server_->ConnectionsAccepted(); }
  std::vector<SeenRequest> Requests() const { return server_->Requests(); }

 private:
  CannedResponse Handle(const SeenRequest& request);

  SecretsStoreOptions options_;
  mutable std::mutex mutex_;
  std::string token_;
  std::string issuedToken_;
  std::string redirectTo_;
  std::string readBody_;
  std::atomic<int> failLogins_{0};
  std::atomic<int> loginAttempts_{0};
  std::atomic<bool> omitToken_{false};
  std::unique_ptr<HttpServer> server_;
};

}  // namespace veil::standin
