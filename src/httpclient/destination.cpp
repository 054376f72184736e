/*
 * Turns a URL into the connection and request-line parts of a Destination. ParseDestination first
 * tries SplitPlain, a single scan that accepts only simple http and https URLs and allocates
 * nothing; whatever it refuses goes to ParseDestinationByGrammar, which either parses it with
 * Boost.URL or throws. A refusal by the scan is therefore never an error in itself, and the scan
 * has to stay strict: what it accepts is not checked again.
 */
#include "httpclient/destination.h"

#include <array>
#include <optional>

#include <boost/url/parse.hpp>

#include "common/hex.h"
#include "httpclient/http_client.h"

namespace veil::httpclient {
namespace {

// Characters of a path or query that need no escape: unreserved, sub-delims, ":", "@",
// "/" and "?".
constexpr std::array<bool, 256> kPathAndQueryBytes = [] {
  std::array<bool, 256> allowed{};
  for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  // "%" is left out because an escape needs its two digits checked, and "#" because a URL with a
  // fragment is left to the grammar.
  for (unsigned char c : std::string_view("-._~!$&'()*+,;=:@/?")) allowed[c] = true;
  return allowed;
}();

bool IsPathAndQuery(std::string_view rest) noexcept {
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?') return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (kPathAndQueryBytes[c]) continue;
    // An escape needs two hex digits after it: in "/%4" i is 1 and 1 + 2 reaches the size 3, so it
    // is refused. In "/%41" both digits are checked and then skipped.
    if (c != '%' || i + 2 >= rest.size() || HexDigitValue(rest[i + 1]) < 0 || HexDigitValue(rest[i + 2]) < 0) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Brackets, "@" and "%" are missing here, so IPv6 literals, user info and escaped hosts fall
// through to the grammar.
bool IsHostByte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The views point into the URL given to SplitPlain and are valid only as long as it is.
struct PlainParts {
  bool tls = false;
  std::string_view authority, host, port, rest;  // authority: host[:port] as written
};

// The parts of a plain URL; nullopt for anything else.
std::optional<PlainParts> SplitPlain(std::string_view url) noexcept {
  PlainParts parts;
  // The match is case-sensitive; a scheme in capitals is left to the grammar, which ignores case.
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
  // After the scheme, "h:8080/a?b=1" gives host "h", port "8080", authority "h:8080" and rest
  // "/a?b=1".
  parts.authority = url.substr(0, i);
  parts.rest = url.substr(i);
  if (!IsPathAndQuery(parts.rest)) return std::nullopt;
  return parts;
}

}  // namespace

Destination ParseDestinationByGrammar(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw TransportError("malformed URL: " + parsed.error().message());
  Destination d;
  if (parsed->scheme_id() == boost::urls::scheme::https) {
    d.tls = true;
  } else if (parsed->scheme_id() != boost::urls::scheme::http) {
    throw TransportError("unsupported protocol \"" + std::string(parsed->scheme()) + "\"");
  }
  // An IPv6 address loses its brackets here, as a resolver expects, but keeps them in hostHeader.
  // User info and fragment are not carried over.
  d.host = std::string(parsed->host_address());
  if (d.host.empty()) throw TransportError("URL without a host");
  d.port = parsed->has_port() ? std::string(parsed->port()) : (d.tls ? "443" : "80");
  d.hostHeader = std::string(parsed->encoded_host_and_port());
  d.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) d.target += "?" + std::string(parsed->encoded_query());
  return d;
}

bool IsPlainHttpUrl(std::string_view url) noexcept { return SplitPlain(url).has_value(); }

Destination ParseDestination(const std::string& url) {
  const auto parts = SplitPlain(url);
  if (!parts) return ParseDestinationByGrammar(url);
  Destination d;
  d.tls = parts->tls;
  d.host = parts->host;
  d.port = parts->port.empty() ? (d.tls ? "443" : "80") : std::string(parts->port);
  d.hostHeader = parts->authority;
  // The origin form starts with a slash: an empty rest gives "/", and "?x=1" gives "/?x=1".
  if (parts->rest.empty() || parts->rest.front() == '?') d.target = "/";
  d.target += parts->rest;
  return d;
}

}  // namespace veil::httpclient
