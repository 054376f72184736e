#include "gateway/handler.h"

#include <array>
#include <set>
#include <string_view>
#include <vector>

#include <boost/url/parse.hpp>

#include "common/error.h"
#include "common/redacted_url.h"
#include "config/api_video_address.h"
#include "http/hangup_watch.h"
#include "http/headers.h"
#include "httpclient/destination.h"
#include "json/writer.h"

namespace veil::gateway {
namespace {

// Headers that describe the client's own connection or framing and are never forwarded.
constexpr std::array<std::string_view, 10> kNotForwarded = {
    "Connection", "Keep-Alive", "Proxy-Connection", "TE",   "Trailer", "Transfer-Encoding", "Upgrade",
    "Content-Length",  // the outbound framing follows the body actually sent
    "Host",            // the outbound request is addressed to the video API
    "Accept-Encoding",  // the outbound client negotiates and decodes compression itself
};

bool NamedIn(std::string_view name, const auto& names) {
  for (std::string_view n : names) {
    if (http::EqualsIgnoreCase(name, n)) return true;
  }
  return false;
}

// The header names a Connection header lists (comma-separated tokens), as views into
// `headers`.
std::vector<std::string_view> ConnectionTokens(const http::Headers& headers) {
  std::vector<std::string_view> names;
  for (std::string_view value : headers.Values("Connection")) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      std::string_view token = value.substr(0, comma);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (!token.empty()) names.push_back(token);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return names;
}

// "scheme://host:port" of the video API's base address. The address rarely changes, so
// each thread keeps the last one it took apart.
std::string_view SchemeHostPort(const std::string& base) {
  struct Last {
    std::string base, prefix;
  };
  thread_local Last last;
  if (!last.prefix.empty() && last.base == base) return last.prefix;
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) throw Error("parse \"" + base + "\": " + parsed.error().message());
  if (!parsed->has_authority() || parsed->encoded_host().empty()) throw Error("parse \"" + base + "\": no host");
  std::string prefix(parsed->scheme());
  prefix += "://";
  prefix += parsed->encoded_host_and_port();
  last = {base, std::move(prefix)};
  return last.prefix;
}

// Appends the path and query of the client's target as received: origin-form as is,
// otherwise the path and query of an absolute target.
void AppendPathAndQuery(const http::Request& request, std::string& url) {
  if (!request.target.empty() && request.target.front() == '/') {
    url += request.target;
    return;
  }
  auto parsed = boost::urls::parse_uri_reference(request.target);
  if (!parsed) throw Error("parse client target \"" + RedactedUrl(request.target) + "\": " + parsed.error().message());
  const std::string_view path = parsed->encoded_path();
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  if (parsed->has_query()) {
    url += '?';
    url += parsed->encoded_query();
  }
}

}  // namespace

Handler::Handler(logger::Logger logger, std::shared_ptr<const errors::Service> errorsService,
                 std::shared_ptr<const encryption::Encryption> encryption,
                 std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor,
                 std::shared_ptr<const httpclient::HTTPClientConfig> httpClientConfig, std::string organizationID,
                 std::shared_ptr<httpclient::Transport> transport)
    : logger_(logger.Named("http - gateway handler")),
      errorsService_(std::move(errorsService)),
      encryption_(std::move(encryption)),
      apiVideoInteractor_(std::move(apiVideoInteractor)),
      httpClientConfig_(std::move(httpClientConfig)),
      organizationID_(std::move(organizationID)),
      transport_(std::move(transport)),
      instructions_(logger_) {
  if (!errorsService_ || !encryption_ || !apiVideoInteractor_ || !httpClientConfig_ || !transport_) {
    throw Error("gateway handler: every dependency must be given");
  }
}

std::shared_ptr<const Handler> NewHandler(logger::Logger logger, std::shared_ptr<const errors::Service> errorsService,
                                          std::shared_ptr<const encryption::Encryption> encryption,
                                          std::shared_ptr<const backend::domain::ApiVideo> apiVideoInteractor,
                                          std::shared_ptr<const httpclient::HTTPClientConfig> httpClientConfig,
                                          std::string organizationID,
                                          std::shared_ptr<httpclient::Transport> transport) {
  return std::make_shared<const Handler>(std::move(logger), std::move(errorsService), std::move(encryption),
                                         std::move(apiVideoInteractor), std::move(httpClientConfig),
                                         std::move(organizationID), std::move(transport));
}

void Handler::cloneRequestData(const http::Context& c, httpclient::Request& r) const {
  const http::Request& request = c.request();
  const auto listed = ConnectionTokens(request.headers);
  r.headers.clear();
  r.headers.reserve(request.headers.Fields().size() + 3);
  for (const auto& [name, value] : request.headers.Fields()) {
    if (NamedIn(name, kNotForwarded) || NamedIn(name, listed) || http::EqualsIgnoreCase(name, "accessToken") ||
        http::EqualsIgnoreCase(name, "Authorization") || http::EqualsIgnoreCase(name, "ORG-ID")) {
      continue;
    }
    r.headers.emplace_back(name, value);
  }
  const std::string* token = c.Values().Get<std::string>("AccessToken");
  const std::string_view accessToken = token ? std::string_view(*token) : std::string_view();
  r.headers.emplace_back("Accesstoken", accessToken);
  constexpr std::string_view kBearer = "Bearer ";
  std::string bearer;
  bearer.reserve(kBearer.size() + accessToken.size());
  bearer += kBearer;
  bearer += accessToken;
  r.headers.emplace_back("Authorization", std::move(bearer));
  r.headers.emplace_back("Org-Id", organizationID_);

  // Only the scheme, host and port of the address remain; path and query are the client's.
  const std::string_view schemeHostPort = SchemeHostPort(r.url);
  std::string url;
  url.reserve(schemeHostPort.size() + request.target.size() + 1);
  url += schemeHostPort;
  AppendPathAndQuery(request, url);
  // Read as the client will read it; what it refuses is answered here already.
  try {
    httpclient::CheckUrl(url);
  } catch (const httpclient::TransportError& e) {
    throw Error("parse \"" + RedactedUrl(url) + "\": " + e.what());
  }
  r.url = std::move(url);
  r.method = request.method;
}

httpclient::HTTPClient Handler::newClient() const { return httpclient::NewHTTPClient(*httpClientConfig_, transport_); }

boost::asio::awaitable<std::optional<httpclient::Response>> Handler::callVideoApi(
    http::Context& c, httpclient::Request outbound, const logger::LazyChild& log, CallFailures failures,
    std::function<void(http::Context&, int)> answer) const {
  // Each step ends in one of these; answering happens outside the catch blocks because a
  // co_await cannot stand inside one.
  std::string failure;
  std::string_view failureLog;
  int failureStatus = 0;
  try {
    cloneRequestData(c, outbound);
  } catch (const Error& e) {
    failure = e.what();
    failureLog = failures.buildLog;
    failureStatus = failures.buildStatus;
  }
  std::optional<httpclient::HTTPClient> client;
  if (failure.empty()) {
    try {
      client = newClient();
    } catch (const Error& e) {
      failure = e.what();
      failureLog = failures.clientLog;
      failureStatus = failures.clientStatus;
    }
  }
  std::optional<httpclient::Response> result;
  if (failure.empty()) {
    try {
      auto op = client->Do(std::move(outbound), c.executor());
      result = co_await std::move(op);
    } catch (const Error& e) {
      failure = e.what();
      failureLog = failures.sendLog;
      failureStatus = failures.sendStatus;
    }
  }
  if (!failure.empty()) {
    // A request cancelled because its client left failed on purpose: no error to report,
    // and no one to read the answer.
    if (co_await http::ClientLeft()) {
      log.Get().Debugf("{}{} (the client left)", failureLog, failure);
    } else {
      log.Get().Errorf("{}{}", failureLog, failure);
    }
    answer(c, failureStatus);
    co_return std::nullopt;
  }
  co_return result;
}

void Handler::answerRecord(http::Context& c, int status, const boost::json::value& value) {
  const bool indent = c.Debug() || c.request().query.Has("pretty");
  c.Blob(status, "application/json", veil::json::Write(value, {.indent = indent, .preserveOrder = true, .exactIntegers = true}));
}

void Handler::answerError(http::Context& c, int status) const {
  c.JSONRecord(status, errorsService_->NewJSONError(status, c.request().headers.Get("Accept-Language")).ToJSON());
}

}  // namespace veil::gateway
