#pragma once
// The encryption key and IV from the secrets store (HashiCorp Vault): certificate login
// with the role "orvo-video", then a key/value version 2 read of "db-encryption-secrets"
// on the mount "orvo-video". Runs once at start, before anything else is built.

#include <chrono>
#include <string>

#include "config/config.h"
#include "logger/logger.h"

namespace veil::app {

// Retries of one request to the store on connection errors and 5xx answers.
struct SecretsStoreRetry {
  int attempts = 3;
  std::chrono::milliseconds firstWait{200};  // doubled after every attempt
};

// When `application.vault.enabled`, replaces `application.encryption.key` / `.iv` of
// `config` with the texts stored under "DB_ORG_ENC_KEY" / "DB_ORG_ENC_IV" (a missing key
// or a value that is not a text leaves the configured one). Throws veil::Error after
// logging what failed; the token and the secret's values are never logged.
void registerVault(config::Config& config, const logger::Logger& logger, SecretsStoreRetry retry = {});

// The store's TLS material as the start reads it, before it dials: the client certificate
// and key files (a pair that belongs together) and the authority when one is set.
struct StoreTlsMaterial {
  std::string clientCertPem;
  std::string clientKeyPem;
  std::string caPem;  // empty: the system's authorities
};
// Throws veil::Error naming what cannot be read or used.
StoreTlsMaterial ReadStoreTlsMaterial(const config::Vault& settings);

}  // namespace veil::app
