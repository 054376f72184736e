#pragma once
// Where an outbound request goes, taken from its URL. The full URI grammar, which costs
// thousands of instructions per URL, is only used for authorities that are not plain.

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

// The scheme and authority are read by the URI grammar (plain "http(s)://host[:port]" the
// quick way); the path and query are taken as written, as web servers and browsers pass
// them on: any bytes but control characters and blanks, with well-formed escapes in the
// path, while the query is not checked further (a "100%" or "{}" in it goes as it is). A
// fragment is dropped. Throws TransportError for what cannot go on a request line, a
// scheme other than http(s), or a URL without a host.
Destination ParseDestination(const std::string& url);

// Throws what ParseDestination would for `url`, without building the destination.
void CheckUrl(std::string_view url);

}  // namespace veil::httpclient
