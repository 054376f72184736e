#pragma once
// Cross-origin resource sharing: answers preflights (OPTIONS) itself and adds the
// CORS headers to other requests from allowed origins.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config/listen.h"
#include "http/origin_match.h"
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
