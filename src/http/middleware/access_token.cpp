/*
 * Tries the token's sources in order, moving on while the result is empty, so a bare "Bearer "
 * header still lets the later ones count.
 */
#include "http/middleware/access_token.h"

#include <string_view>

namespace veil::http::middleware {

std::string GetAccessToken(const Request& request) {
  constexpr std::string_view kBearer = "Bearer ";
  std::string_view token = request.headers.Get("Authorization");
  if (token.starts_with(kBearer)) token.remove_prefix(kBearer.size());
  if (token.empty()) token = request.headers.Get("accessToken");
  if (token.empty()) token = request.query.Get("accessToken");
  return std::string(token);
}

}  // namespace veil::http::middleware
