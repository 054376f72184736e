#pragma once
// Where an outbound request goes, taken from its URL; and a quick test for the common
// URLs that are valid beyond doubt. Both skip the full URI grammar for plain
// "http(s)://host[:port]/path?query" addresses, which costs thousands of instructions per
// URL, and use it for everything else.

#include <string>
#include <string_view>

namespace veil::httpclient {

struct Destination {
  bool tls = false;
  std::string host;  // for the resolver and the certificate check
  std::string port;
  std::string hostHeader;
  std::string target;  // origin form: path and query
};

// Throws TransportError for a URL that is malformed, not http(s) or without a host.
Destination ParseDestination(const std::string& url);

// The same through the full URI grammar alone.
Destination ParseDestinationByGrammar(const std::string& url);

// True for "http(s)://host[:port]" followed by nothing, or by a path and query made of
// URI characters alone (no fragment): such a URL is a valid URI. False says nothing: the
// URL may still be valid in a form this test does not cover.
bool IsPlainHttpUrl(std::string_view url) noexcept;

}  // namespace veil::httpclient
