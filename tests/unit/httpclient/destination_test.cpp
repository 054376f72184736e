/*
 * Checks how a URL is split into the parts needed to connect and to write a request, and which
 * URLs are refused. Each table row pairs a URL with the one-line text that Reading makes of
 * ParseDestination's result or error. The same row then goes through CheckUrl, which must agree
 * with it.
 */
#include "httpclient/destination.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "httpclient/http_client.h"

namespace veil::httpclient {
namespace {

// The reading of `url` as "tls|host|port|hostHeader|target", or "error: ..." when it fails.
std::string Reading(const std::string& url) {
  try {
    const Destination d = ParseDestination(url);
    // The target comes last, so a "|" inside it, as in "/v1/a|b/{id}", can't be mistaken for a
    // separator.
    return std::string(d.tls ? "tls" : "plain") + "|" + d.host + "|" + d.port + "|" + d.hostHeader + "|" + d.target;
  } catch (const TransportError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(Destination, AuthorityByTheGrammarPathAndQueryAsWritten) {
  struct Case {
    std::string url, reading;
  } cases[] = {
      {"http://127.0.0.1:8080/api/v1/records?x=1&y=%20z", "plain|127.0.0.1|8080|127.0.0.1:8080|/api/v1/records?x=1&y=%20z"},
      {"https://video-api.internal/v2/channels/search", "tls|video-api.internal|443|video-api.internal|/v2/channels/search"},
      {"http://host", "plain|host|80|host|/"},
      {"https://host?q=1", "tls|host|443|host|/?q=1"},
      {"http://host//double//slashes/", "plain|host|80|host|//double//slashes/"},
      {"http://Host.Example-1.com:65535/a;b=c/d:e@f/~g!$&'()*+,=",
       "plain|Host.Example-1.com|65535|Host.Example-1.com:65535|/a;b=c/d:e@f/~g!$&'()*+,="},
      {"http://user@host/", "plain|host|80|host|/"},
      {"http://[::1]:8080/x", "plain|::1|8080|[::1]:8080|/x"},
      {"http://host/a#fragment", "plain|host|80|host|/a"},
      // What browsers and Go's client pass on unescaped goes as it is.
      {"http://host/x?y=100%", "plain|host|80|host|/x?y=100%"},
      {"http://host/x?y=%zz&q=\"<>{}|\\^`", "plain|host|80|host|/x?y=%zz&q=\"<>{}|\\^`"},
      {"http://host/v1/a|b/{id}", "plain|host|80|host|/v1/a|b/{id}"},
      {"http://host/ü?q=й", "plain|host|80|host|/ü?q=й"},
      {"http://host/x?a=[1]", "plain|host|80|host|/x?a=[1]"},
      // What cannot go on a request line, or has a broken escape in its path.
      {"http://host/%4", "error: invalid URL escape \"%4\""},
      {"http://host/%zz?ok", "error: invalid URL escape \"%zz\""},
      {"http://host/a b", "error: invalid character \" \" in URL"},
      {"http://host/a\r\nX: y", "error: invalid control character in URL"},
      {"http://host/x?\x7f", "error: invalid control character in URL"},
      // The authority.
      {"http://host:/x", "plain|host|80|host:|/x"},
      {"http://host:80x/", "error: malformed URL: invalid authority"},
      {"http://", "error: URL without a host"},
      {"http:///path", "error: URL without a host"},
      {"ftp://host/x", "error: unsupported protocol \"ftp\""},
      {"HTTP://host/x", "plain|host|80|host|/x"},
      {"host/x", "error: malformed URL: mismatch"},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so a failing row is reported with its URL and the remaining rows
    // still run.
    EXPECT_EQ(Reading(c.url), c.reading) << c.url;
    // The check alone refuses exactly what the reading refuses, with the same text.
    std::string checked = "ok";
    try {
      CheckUrl(c.url);
    } catch (const TransportError& e) {
      checked = std::string("error: ") + e.what();
    }
    EXPECT_EQ(checked, c.reading.starts_with("error: ") ? c.reading : "ok") << c.url;
  }
}

}  // namespace
}  // namespace veil::httpclient
