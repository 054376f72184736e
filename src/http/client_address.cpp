#include "http/client_address.h"

#include <string_view>

namespace veil::http {
namespace {

std::string_view StripBrackets(std::string_view s) {
  if (s.starts_with('[')) s.remove_prefix(1);
  if (s.ends_with(']')) s.remove_suffix(1);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = s.find_first_not_of(kSpace);
  // Without this return, blank text would pass npos to substr, which throws.
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string RealIP(const Request& request) {
  if (std::string_view xff = request.headers.Get("X-Forwarded-For"); !xff.empty()) {
    auto comma = xff.find(',');
    if (comma != std::string_view::npos && comma > 0) return std::string(StripBrackets(TrimSpace(xff.substr(0, comma))));
    return std::string(xff);
  }
  if (std::string_view real = request.headers.Get("X-Real-Ip"); !real.empty()) {
    return std::string(StripBrackets(real));
  }
  // A listener on every address of both families sees IPv4 peers as mapped IPv6
  // addresses; they are named as the IPv4 addresses they are.
  const auto address = request.remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

}  // namespace veil::http
