/*
 * Decides per request whether its Origin may read the answer, and writes the matching headers. The
 * constructor prepares the origin list, the patterns and the joined header string once, so Handle
 * only reads them and can serve requests concurrently. Handle asks AllowedOrigin first, then
 * either passes control on through next() or commits a 204 for a preflight.
 */
#include "http/cors.h"

#include <fmt/format.h>

namespace veil::http {
namespace {

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

}  // namespace

const std::vector<std::string> kBuiltinCorsHeaders = {
    "o-browser-type", "o-browser-version", "o-device-brand", "o-device-model", "o-device-type", "o-os",
    "o-os-version", "o-platform", "o-screen-height", "o-screen-width", "accept-language", "pragma",
    "Authorization", "Cache-Control", "Content-Type", "Content-Encoding", "Content-Disposition",
    "Content-Length", "Accept", "X-Request-Id", "sec-ch-ua", "sec-ch-ua-mobile", "sec-ch-ua-platform"};

CorsSettings CorsSettingsFrom(const config::Security& security) {
  CorsSettings settings;
  settings.allowOrigins = security.CorsAllowOrigin;
  settings.allowHeaders = security.CorsAllowHeaders;
  settings.allowHeaders.insert(settings.allowHeaders.end(), kBuiltinCorsHeaders.begin(), kBuiltinCorsHeaders.end());
  settings.maxAge = security.CorsMaxAge;
  return settings;
}

Cors::Cors(CorsSettings settings)
    : origins_(std::move(settings.allowOrigins)),
      headers_(Join(settings.allowHeaders)),
      maxAgeSeconds_(std::chrono::duration_cast<std::chrono::seconds>(settings.maxAge).count()) {
  // An empty list becomes "*", so AllowedOrigin then accepts every origin. "*" is kept out of
  // patterns_ because the exact pass already handles it.
  if (origins_.empty()) origins_.push_back("*");
  for (const auto& origin : origins_) {
    if (origin != "*") patterns_.push_back(origin);
  }
}

std::string Cors::AllowedOrigin(std::string_view origin) const {
  for (const auto& entry : origins_) {
    // The first matching entry wins: a "*" entry yields a literal "*", while the other matches
    // yield the request's own origin.
    if (entry == "*" || entry == origin) return entry;
    if (MatchSubdomain(origin, entry)) return std::string(origin);
  }
  // Patterns are tried only after all plain entries failed, and only for origins of at most 261
  // characters that contain "://".
  if (origin.size() <= 253 + 3 + 5 && origin.find("://") != std::string_view::npos) {
    for (const auto& pattern : patterns_) {
      if (MatchOriginPattern(pattern, origin)) return std::string(origin);
    }
  }
  return {};
}

// Acts only before the rest of the chain: hands it back rather than awaiting it.
boost::asio::awaitable<void> Cors::Handle(Context& context, Next next) const {
  auto& response = context.response();
  // Added before the origin is judged, so shared caches keep answers apart by Origin even when
  // this one gets no CORS headers.
  response.headers.Add("Vary", "Origin");
  const bool preflight = context.request().method == "OPTIONS";
  std::string_view origin = context.request().headers.Get("Origin");
  std::string allowed = origin.empty() ? std::string() : AllowedOrigin(origin);
  if (allowed.empty()) {
    // A missing or refused origin does not stop an ordinary request; it runs without the headers
    // that would let a browser expose the answer.
    if (!preflight) return next();
    context.NoContent(204);
    return Answered();
  }
  response.headers.Set("Access-Control-Allow-Origin", std::move(allowed));
  response.headers.Set("Access-Control-Allow-Credentials", "true");
  if (!preflight) {
    if (!headers_.empty()) response.headers.Set("Access-Control-Expose-Headers", headers_);
    return next();
  }
  response.headers.Add("Vary", "Access-Control-Request-Method");
  response.headers.Add("Vary", "Access-Control-Request-Headers");
  response.headers.Set("Access-Control-Allow-Methods", std::string(kCorsMethods));
  // Settings from CorsSettingsFrom always include the built-in names, so echoing the requested
  // headers happens only for settings built with an empty list.
  if (!headers_.empty()) {
    response.headers.Set("Access-Control-Allow-Headers", headers_);
  } else if (auto requested = context.request().headers.Get("Access-Control-Request-Headers"); !requested.empty()) {
    response.headers.Set("Access-Control-Allow-Headers", std::string(requested));
  }
  // 1500 ms is announced as 1 and -2 s as 0; 500 ms truncates to zero, so no header is sent.
  if (maxAgeSeconds_ > 0) response.headers.Set("Access-Control-Max-Age", fmt::format("{}", maxAgeSeconds_));
  else if (maxAgeSeconds_ < 0) response.headers.Set("Access-Control-Max-Age", "0");
  context.NoContent(204);
  return Answered();
}

}  // namespace veil::http
