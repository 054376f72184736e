/*
 * Fetches the database encryption key and IV from a Vault secrets store over HTTP and writes them
 * into the configuration. registerVault drives it: it builds a StoreClient, which checks the TLS
 * files, logs in with the client certificate, gives the client the returned token and then reads
 * the secret. The order matters, because the token from the login goes into the header of the
 * read. Failures of these steps are logged and thrown on to the caller.
 */
#include "app/secrets_store.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "common/error.h"
#include "common/redacted_url.h"
#include "common/tls_files.h"

namespace veil::app {
namespace {

constexpr const char* kRole = "orvo-video";
constexpr const char* kMount = "/orvo-video/";
constexpr const char* kSecretPath = "db-encryption-secrets";
// Applies to one attempt, redirects included, and not to a whole Request with its retries and
// waits.
constexpr long kRequestLimitMs = 30'000;

struct Answer {
  long status = 0;
  std::string body;
};

// Called by libcurl once per piece of the body, so it appends. Returning anything but the full
// byte count would make libcurl abort the transfer. The user pointer must be the string set as
// CURLOPT_WRITEDATA.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string Trimmed(std::string text, char c) {
  while (!text.empty() && text.front() == c) text.erase(0, 1);
  while (!text.empty() && text.back() == c) text.pop_back();
  return text;
}

}  // namespace

// Both client files must be readable and match; the CA is optional, and an empty setting leaves
// caPem empty, which the client takes as "keep libcurl's default CAs".
StoreTlsMaterial ReadStoreTlsMaterial(const config::Vault& settings) {
  StoreTlsMaterial material;
  std::string* pems[2] = {&material.clientCertPem, &material.clientKeyPem};
  const std::string* paths[2] = {&settings.ClientCert, &settings.ClientKey};
  const char* settingNames[2] = {"application.vault.clientCert", "application.vault.clientKey"};
  for (int i = 0; i < 2; ++i) {
    std::ifstream file(*paths[i]);
    if (!file) {
      // The settings name files; one given the PEM text itself is named, not quoted (a key).
      throw Error("open " +
                  (IsPemText(*paths[i]) ? std::string(settingNames[i]) + " (PEM text where a file name belongs)"
                                        : *paths[i]) +
                  ": cannot read the file");
    }
    pems[i]->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // A key pair that cannot be used is the client's fault, found before any attempt.
  CheckKeyPair(material.clientCertPem, material.clientKeyPem);
  if (!settings.CACert.empty()) {
    material.caPem = ParseBytesFromCertFile(settings.CACert);
    // A missing file would otherwise go on as broken PEM text, and each attempt fail on it.
    if (CountCertificates(material.caPem) == 0) {
      throw Error(fmt::format("store CA certificate {}: neither a readable file nor PEM certificates",
                              IsPemText(settings.CACert) ? "text" : settings.CACert));
    }
  }
  return material;
}

namespace {

// A minimal client of the store's HTTP interface. Start-up is single-threaded and
// nothing is served yet, so plain blocking requests are right here.
class StoreClient {
 public:
  StoreClient(const config::Vault& settings, SecretsStoreRetry retry) : settings_(settings), retry_(retry) {
    // Only the CA text is kept. The client certificate and key are checked here, but libcurl reads
    // them again from their paths in Once, so the files must stay in place while requests are
    // made.
    caPem_ = ReadStoreTlsMaterial(settings).caPem;
    base_ = settings.Address;
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }

  void SetToken(std::string token) {
    if (token.empty()) throw Error("empty client token");
    // It goes into a header line: a line break in it would add headers of the store's choosing.
    for (const char c : token) {
      // The cast matters where char is signed: byte 0xC3 would be -61 there, below 0x20, and would
      // count as a control character.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw Error("the client token holds control characters");
    }
    token_ = std::move(token);
  }

  // Returns the first answer with a status below 500, so callers must check for 403 or 404
  // themselves. A 5xx status or a thrown Error leads to another attempt, with the wait doubled
  // each time: 4 attempts and a first wait of 1 s sleep 1, 2 and 4 s. After the last attempt there
  // is no sleep, and its error text is thrown.
  Answer Request(const std::string& method, const std::string& path, const std::string& body) const {
    std::string lastError;
    auto wait = retry_.firstWait;
    for (int attempt = 1; attempt <= retry_.attempts; ++attempt) {
      bool retryable = false;
      Answer answer;
      try {
        answer = Once(method, path, body);
        if (answer.status < 500) return answer;
        retryable = true;
        lastError = FailedRequestText(method, base_ + path, answer);
      } catch (const Error& e) {
        retryable = true;
        lastError = e.what();
      }
      if (!retryable || attempt == retry_.attempts) break;
      std::this_thread::sleep_for(wait);
      wait *= 2;
    }
    throw Error(lastError);
  }

  // The error text of a request the store answered with a failure status; the address's
  // password, if it has one, written as "***".
  static std::string FailedRequestText(const std::string& method, const std::string& url, const Answer& answer) {
    return "Error making API request.\n\nURL: " + method + " " + RedactedUrl(url) + "\nCode: " +
           std::to_string(answer.status) + ". Errors:\n\n" + ErrorsOf(answer.body);
  }

  // A body of {"errors":["permission denied"]} gives one line, "* permission denied". A body that
  // is not JSON or has another shape gives empty text, so building an error message does not fail
  // on it.
  static std::string ErrorsOf(const std::string& body) {
    std::string out;
    boost::system::error_code ec;
    auto parsed = boost::json::parse(body, ec);
    if (!ec && parsed.is_object()) {
      if (auto* errors = parsed.as_object().if_contains("errors"); errors && errors->is_array()) {
        for (const auto& e : errors->as_array()) {
          if (e.is_string()) out += "* " + std::string(e.as_string()) + "\n";
        }
      }
    }
    return out;
  }

 private:
  // Makes one attempt on a fresh handle, so no option or connection carries over from the one
  // before. Throws only when no complete answer arrived; an HTTP failure status is returned like a
  // success.
  Answer Once(const std::string& method, const std::string& path, const std::string& body) const {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) throw Error("cannot make an HTTP client");
    Answer answer;
    char error[CURL_ERROR_SIZE] = {0};
    const std::string url = base_ + path;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, which does not go well with threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A standby store sends its clients on to the active one (307, method and body kept).
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 2L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(h, CURLOPT_SSLCERT, settings_.ClientCert.c_str());
    curl_easy_setopt(h, CURLOPT_SSLKEY, settings_.ClientKey.c_str());
    if (!caPem_.empty()) {
      // The blob struct lives only in this block; CURL_BLOB_COPY makes libcurl take its own copy
      // of the bytes. The cast is there because the struct's pointer is not const, and caPem_ is
      // not changed.
      curl_blob ca{const_cast<char*>(caPem_.data()), caPem_.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    }
    if (settings_.TlsSkipVerify) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_slist* headers = nullptr;
    if (!token_.empty()) headers = curl_slist_append(headers, ("X-Vault-Token: " + token_).c_str());
    headers = curl_slist_append(headers, "X-Vault-Request: true");
    if (method == "POST") {
      headers = curl_slist_append(headers, "Content-Type: application/json");
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once; without
      // it libcurl would measure the text up to its first zero byte.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(h);
    // libcurl does not copy the list, so it is freed only after the transfer, and before the throw
    // below so that a failure does not leak it.
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      throw Error(method + " " + RedactedUrl(url) + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  }

  config::Vault settings_;
  SecretsStoreRetry retry_;
  std::string caPem_;
  std::string base_;
  std::string token_;
};

// Reads auth.client_token from the login answer. Any departure from that shape gives an empty
// string, which the caller treats as a failed login.
std::string ClientToken(const Answer& login) {
  boost::system::error_code ec;
  auto parsed = boost::json::parse(login.body, ec);
  if (ec || !parsed.is_object()) return {};
  auto* auth = parsed.as_object().if_contains("auth");
  if (!auth || !auth->is_object()) return {};
  auto* token = auth->as_object().if_contains("client_token");
  return token && token->is_string() ? std::string(token->as_string()) : std::string();
}

}  // namespace

// Does nothing when the store is disabled. The configuration is written only at the very end, so a
// failed request or an unusable answer leaves the configured key and IV as they were.
void registerVault(config::Config& config, const logger::Logger& logger, SecretsStoreRetry retry) {
  const config::Vault& settings = config.Application.Vault;
  if (!settings.Enabled) return;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::unique_ptr<StoreClient> client;
  try {
    client = std::make_unique<StoreClient>(settings, retry);
  } catch (const std::exception& e) {
    logger.Errorf("Vault client error {}:", e.what());
    throw;
  }

  Answer login;
  try {
    // The body only names the role; the proof of identity is the client certificate presented in
    // the TLS handshake.
    login = client->Request("POST", "/v1/auth/cert/login", boost::json::serialize(boost::json::object{{"name", kRole}}));
    if (login.status != 200) {
      throw Error(StoreClient::FailedRequestText("POST", settings.Address + "/v1/auth/cert/login", login));
    }
    if (ClientToken(login).empty()) throw Error("the login answer carries no client token");
  } catch (const std::exception& e) {
    logger.Errorf("Vault cert login error: {}", e.what());
    throw Error(e.what());
  }

  try {
    client->SetToken(ClientToken(login));
  } catch (const std::exception& e) {
    logger.Errorf("Vault error setting token: {}", e.what());
    throw Error(e.what());
  }

  Answer read;
  // Gives "/v1/orvo-video/data/db-encryption-secrets": the mount's outer slashes are trimmed so
  // that none is doubled.
  const std::string path = "/v1/" + Trimmed(kMount, '/') + "/data/" + kSecretPath;
  try {
    read = client->Request("GET", path, "");
    if (read.status == 404) throw Error("secret not found: at " + Trimmed(kMount, '/') + "/data/" + kSecretPath);
    if (read.status != 200) throw Error(StoreClient::FailedRequestText("GET", settings.Address + path, read));
  } catch (const std::exception& e) {
    logger.Errorf("Failed to get org keys");
    throw Error(e.what());
  }

  boost::system::error_code ec;
  auto parsed = boost::json::parse(read.body, ec);
  if (ec) {
    logger.Errorf("Failed to get org keys");
    throw Error("the secrets store's answer is no JSON: " + ec.message());
  }
  const boost::json::object* data = nullptr;
  if (parsed.is_object()) {
    // The version 2 key-value engine wraps the secret twice, as {"data":{"data":{...}}}. If either
    // level is missing or not an object, data stays null and the secret is reported as not found.
    if (auto* outer = parsed.as_object().if_contains("data"); outer && outer->is_object()) {
      if (auto* inner = outer->as_object().if_contains("data"); inner && inner->is_object()) data = &inner->as_object();
    }
  }
  if (data == nullptr) {
    logger.Errorf("Failed to get org keys");
    throw Error("secret not found: at " + Trimmed(kMount, '/') + "/data/" + kSecretPath);
  }
  // The two fields are taken independently: one that is absent or not a string leaves its
  // configured value in force, without an error.
  if (auto* key = data->if_contains("DB_ORG_ENC_KEY"); key && key->is_string()) {
    config.Application.Encryption.Key = std::string(key->as_string());
  }
  if (auto* iv = data->if_contains("DB_ORG_ENC_IV"); iv && iv->is_string()) {
    config.Application.Encryption.Iv = std::string(iv->as_string());
  }
}

}  // namespace veil::app
