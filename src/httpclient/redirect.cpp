#include "httpclient/redirect.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace veil::httpclient {
namespace {

constexpr std::array<std::string_view, 5> kCredentials = {"Authorization", "Accesstoken", "Www-Authenticate", "Cookie",
                                                          "Cookie2"};

// "scheme://authority" of an http(s) URL.
std::string_view SchemeAndAuthority(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

std::string Resolve(std::string_view base, std::string_view location) {
  auto reference = boost::urls::parse_uri_reference(location);
  if (!reference) throw TransportError("malformed redirect location \"" + std::string(location) + "\"");
  // The base's path and query need not meet the URI grammar (they went out as the client
  // wrote them): only a reference that builds on them (a relative path, a query alone)
  // reads them; any other is resolved against the scheme and authority alone.
  const bool onBasePath = !reference->has_scheme() && !reference->has_authority() && !reference->is_path_absolute();
  auto baseUrl = boost::urls::parse_uri(onBasePath ? base : SchemeAndAuthority(base));
  if (!baseUrl) throw TransportError("malformed redirect location \"" + std::string(location) + "\"");
  boost::urls::url resolved;
  if (auto rc = boost::urls::resolve(*baseUrl, *reference, resolved); !rc) {
    throw TransportError("malformed redirect location \"" + std::string(location) + "\"");
  }
  return std::string(resolved.buffer());
}

std::string LowerHost(std::string_view url) {
  auto parsed = boost::urls::parse_uri(SchemeAndAuthority(url));  // the rest need not be strict URI text
  if (!parsed) return {};
  std::string host(parsed->encoded_host());
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

// The same host, or a subdomain of it (the port does not count).
bool SameSite(std::string_view firstUrl, std::string_view nextUrl) {
  const std::string first = LowerHost(firstUrl);
  const std::string next = LowerHost(nextUrl);
  if (first.empty() || next.empty()) return false;
  if (next == first) return true;
  return next.size() > first.size() && next.ends_with(first) && next[next.size() - first.size() - 1] == '.';
}

bool IsCredential(std::string_view name) {
  return std::any_of(kCredentials.begin(), kCredentials.end(),
                     [name](std::string_view credential) { return boost::beast::iequals(name, credential); });
}

}  // namespace

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void FollowRedirect(Request& request, int status, std::string_view location, std::string_view firstUrl) {
  request.url = Resolve(request.url, location);
  if (status != 307 && status != 308 && request.method != "GET" && request.method != "HEAD") {
    request.method = "GET";
    request.body.clear();
  }
  if (!SameSite(firstUrl, request.url)) {
    std::erase_if(request.headers, [](const auto& header) { return IsCredential(header.first); });
  }
}

}  // namespace veil::httpclient
