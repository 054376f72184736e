#pragma once
// Cross-origin resource sharing: answers preflights (OPTIONS) itself and adds the
// CORS headers to other requests from allowed origins.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config/listen.h"
#include "http/handler.h"

namespace veil::http {

// The header names every deployment allows and exposes, after its own.
extern const std::vector<std::string> kBuiltinCorsHeaders;
// The allowed methods, in the order they are announced.
inline constexpr std::string_view kCorsMethods = "GET,HEAD,PUT,PATCH,POST,DELETE,OPTIONS";

struct CorsSettings {
  std::vector<std::string> allowOrigins;  // empty means the single entry "*"
  std::vector<std::string> allowHeaders;  // also the exposed headers
  std::chrono::nanoseconds maxAge{0};     // announced in whole seconds, fraction cut off
};

// The settings of a listener: its origins, its headers followed by the built-in ones,
// its maximum age.
CorsSettings CorsSettingsFrom(const config::Security& security);

// Whether `origin` matches the allowed entry `entry` written as a wildcard
// subdomain ("https://*.example.com"): same scheme, then the host labels compared
// from the right until the entry's "*".
bool MatchSubdomain(std::string_view origin, std::string_view entry);

// Whether `text` matches `pattern` as a whole, "*" matching any run of characters and
// "?" any one character; everything else literal.
bool MatchOriginPattern(std::string_view pattern, std::string_view text);

class Cors final : public Middleware {
 public:
  explicit Cors(CorsSettings settings);
  boost::asio::awaitable<void> Handle(Context& context, Next next) const override;

  // The answer origin for a request's `origin`, empty when the origin is not allowed.
  std::string AllowedOrigin(std::string_view origin) const;

 private:
  std::vector<std::string> origins_;
  std::vector<std::string> patterns_;
  std::string headers_;  // joined by ","
  long long maxAgeSeconds_;
};

}  // namespace veil::http
