/*
 * Imitates a secrets store over HTTPS: a certificate login hands out a token, and the read of one
 * configured secret demands that token back. The constructor ties the HTTP server to Handle, which
 * tries an active redirect first, then the login route, then the secret's route, and otherwise
 * answers 404. The setters change the state Handle reads, so a running server answers differently
 * from then on; mutex_ guards the strings, while the counters and the flag are atomics. A login
 * has to succeed before a read can, because token_ starts empty and an empty token_ refuses reads.
 */
#include "secrets_store/secrets_store_standin.h"

#include <openssl/rand.h>

#include <boost/json.hpp>

namespace veil::standin {
namespace {

CannedResponse Json(int status, const std::string& body) {
  return CannedResponse{status, {{"Content-Type", "application/json"}}, body};
}

CannedResponse Errors(int status, const std::string& message) {
  return Json(status, boost::json::serialize(boost::json::object{{"errors", boost::json::array{message.c_str()}}}));
}

std::string NewToken() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string token = "hvs.";
  // Each byte becomes two digits, high half first: 0x3f gives "3" then "f". The 16 bytes make 32
  // digits, so a token is 36 characters long with its prefix.
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

}  // namespace

SecretsStoreStandin::SecretsStoreStandin(SecretsStoreOptions options) : options_(std::move(options)) {
  // Reads options_, not the parameter, which has been moved from by now. The handler captures
  // this, and server_ is the last member, so it is destroyed before the state the handler uses.
  auto tls = std::make_unique<HttpServerTls>(HttpServerTls{options_.certPem, options_.keyPem, options_.clientCaPem});
  server_ = std::make_unique<HttpServer>([this](const SeenRequest& r) { return Handle(r); }, std::move(tls),
                                         options_.port);
}

void SecretsStoreStandin::SetSecretData(std::string json) {
  std::lock_guard lock(mutex_);
  options_.secretDataJson = std::move(json);
}

void SecretsStoreStandin::IssueToken(std::string token) {
  std::lock_guard lock(mutex_);
  issuedToken_ = std::move(token);
}

void SecretsStoreStandin::RedirectTo(std::string baseURL) {
  std::lock_guard lock(mutex_);
  redirectTo_ = std::move(baseURL);
}

void SecretsStoreStandin::AnswerReadWith(std::string body) {
  std::lock_guard lock(mutex_);
  readBody_ = std::move(body);
}

CannedResponse SecretsStoreStandin::Handle(const SeenRequest& r) {
  {
    // The inner block releases mutex_ before the branches below lock it again; std::mutex must not
    // be locked twice by one thread.
    std::lock_guard lock(mutex_);
    if (!redirectTo_.empty()) {
      CannedResponse moved;
      // A 307 makes the client repeat the same method and body, so a redirected login stays a POST
      // or PUT. It is not counted as an attempt here.
      moved.status = 307;
      moved.headers = {{"Location", redirectTo_ + r.target}};
      return moved;
    }
  }
  if ((r.method == "POST" || r.method == "PUT") && r.target == "/v1/auth/cert/login") {
    // Counted before the checks, so refused logins show up in LoginAttempts too.
    ++loginAttempts_;
    if (failLogins_ > 0) {
      --failLogins_;
      return Errors(503, "Vault is sealed");
    }
    // The TLS layer has already checked the certificate against the store's CA.
    if (r.clientCertSubject.empty()) return Errors(400, "client certificate must be supplied");
    boost::system::error_code ec;
    auto body = boost::json::parse(r.body, ec);
    // A parse error, a body that is not an object and a missing "name" all leave this null, so one
    // test below refuses them together with a wrong role.
    const boost::json::value* name = (!ec && body.is_object()) ? body.as_object().if_contains("name") : nullptr;
    if (name == nullptr || !name->is_string() || name->as_string() != options_.role) {
      return Errors(400, "invalid certificate or no client certificate supplied");
    }
    if (omitToken_) return Json(200, "{\"auth\":null}");
    std::lock_guard lock(mutex_);
    // Only the latest token is kept, so a new login with a fresh token ends the validity of the
    // earlier one.
    token_ = issuedToken_.empty() ? NewToken() : issuedToken_;
    return Json(200, boost::json::serialize(boost::json::object{
                         {"auth", boost::json::object{{"client_token", token_}, {"policies", boost::json::array{"default"}}}}}));
  }
  if (r.method == "GET" && r.target == "/v1/" + options_.mount + "/data/" + options_.secretPath) {
    std::lock_guard lock(mutex_);
    auto token = r.headers.find("x-vault-token");
    if (token_.empty() || token == r.headers.end() || token->second != token_) {
      return Errors(403, "permission denied");
    }
    // Comes before readBody_, so a body set with AnswerReadWith has no effect while the secret is
    // missing.
    if (options_.secretDataJson.empty()) return Errors(404, "");
    if (!readBody_.empty()) return Json(200, readBody_);
    // The data is spliced in as text, unparsed: {"a":"b"} ends up as the inner "data" object. The
    // version stays 1 even after SetSecretData.
    return Json(200, "{\"data\":{\"data\":" + options_.secretDataJson +
                         ",\"metadata\":{\"version\":1,\"destroyed\":false}}}");
  }
  return Errors(404, "no handler for route");
}

}  // namespace veil::standin
