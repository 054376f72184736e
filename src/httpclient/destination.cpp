#include "httpclient/destination.h"

#include <optional>

#include <boost/url/parse.hpp>

#include "common/hex.h"
#include "httpclient/http_client.h"

namespace veil::httpclient {
namespace {

// Brackets, "@" and "%" are missing here, so IPv6 literals, user info and escaped hosts fall
// through to the grammar.
bool IsHostByte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

struct PlainParts {
  bool tls = false;
  std::string_view authority, host, port;  // authority: host[:port] as written
};

// The parts of a plain "http(s)://host[:port]"; nullopt for anything else.
std::optional<PlainParts> SplitPlain(std::string_view url) noexcept {
  PlainParts parts;
  if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else if (url.starts_with("https://")) {
    parts.tls = true;
    url.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  std::size_t i = 0;
  while (i < url.size() && IsHostByte(url[i])) ++i;
  if (i == 0) return std::nullopt;
  parts.host = url.substr(0, i);
  if (i < url.size() && url[i] == ':') {
    const std::size_t start = ++i;
    while (i < url.size() && url[i] >= '0' && url[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    parts.port = url.substr(start, i - start);
  }
  if (i != url.size()) return std::nullopt;
  parts.authority = url.substr(0, i);
  return parts;
}

// The path and query of `rest` (which starts with "/", "?" or "#", or is empty), without a
// fragment, checked as Go's and browsers' URL readers check them.
std::string_view CheckedPathAndQuery(std::string_view rest) {
  rest = rest.substr(0, rest.find('#'));
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) throw TransportError("invalid control character in URL");
    if (byte == ' ') throw TransportError("invalid character \" \" in URL");
  }
  const std::string_view path = rest.substr(0, rest.find('?'));
  for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
    if (at + 2 >= path.size() || HexDigitValue(path[at + 1]) < 0 || HexDigitValue(path[at + 2]) < 0) {
      throw TransportError("invalid URL escape \"" + std::string(path.substr(at, 3)) + "\"");
    }
  }
  return rest;
}

// A URL cut where its authority ends.
struct UrlParts {
  std::string_view head;  // "scheme://authority"
  std::string_view rest;  // path, query and fragment
};

UrlParts Split(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authorityEnd = scheme == std::string_view::npos ? url.size() : url.find_first_of("/?#", scheme + 3);
  if (authorityEnd == std::string_view::npos) return {url, {}};
  return {url.substr(0, authorityEnd), url.substr(authorityEnd)};
}

// Scheme and authority alone, through the full URI grammar (userinfo, IP literals, ...).
Destination ParseDestinationByGrammar(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw TransportError("malformed URL: " + parsed.error().message());
  // Given the scheme and authority alone: anything read beyond them was part of the authority.
  if (!parsed->encoded_path().empty() || parsed->has_query() || parsed->has_fragment()) {
    throw TransportError("malformed URL: invalid authority");
  }
  Destination d;
  if (parsed->scheme_id() == boost::urls::scheme::https) {
    d.tls = true;
  } else if (parsed->scheme_id() != boost::urls::scheme::http) {
    throw TransportError("unsupported protocol \"" + std::string(parsed->scheme()) + "\"");
  }
  d.host = std::string(parsed->host_address());
  if (d.host.empty()) throw TransportError("URL without a host");
  d.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port()) : (d.tls ? "443" : "80");
  d.hostHeader = std::string(parsed->encoded_host_and_port());
  return d;
}

}  // namespace

Destination ParseDestination(const std::string& url) {
  const auto [head, rest] = Split(url);
  Destination d;
  if (const auto parts = SplitPlain(head)) {
    d.tls = parts->tls;
    d.host = parts->host;
    d.port = parts->port.empty() ? (d.tls ? "443" : "80") : std::string(parts->port);
    d.hostHeader = parts->authority;
  } else {
    d = ParseDestinationByGrammar(std::string(head));
  }
  const std::string_view pathAndQuery = CheckedPathAndQuery(rest);
  d.target = pathAndQuery.empty() || pathAndQuery.front() == '?' ? "/" : "";
  d.target += pathAndQuery;
  return d;
}

void CheckUrl(std::string_view url) {
  const auto [head, rest] = Split(url);
  if (!SplitPlain(head)) ParseDestinationByGrammar(std::string(head));
  CheckedPathAndQuery(rest);
}

}  // namespace veil::httpclient
