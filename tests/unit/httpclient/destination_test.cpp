/*
 * Checks that two ways of reading a URL agree: a quick reading of common http and https URLs and
 * one by the full URI grammar. One shared list of well-formed, odd and broken URLs feeds both
 * tests. The first test turns each outcome into a single text, success or error, and compares the
 * two readings. The second checks that whatever counts as plain is also valid for Boost.URL.
 */
#include "httpclient/destination.h"

#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include "httpclient/http_client.h"

namespace veil::httpclient {
namespace {

// The reading of `url` as "tls|host|port|hostHeader|target", or "error: ..." when it fails.
std::string Reading(Destination (*parse)(const std::string&), const std::string& url) {
  try {
    const Destination d = parse(url);
    return std::string(d.tls ? "tls" : "plain") + "|" + d.host + "|" + d.port + "|" + d.hostHeader + "|" + d.target;
  } catch (const TransportError& e) {
    // The message becomes part of the compared text, so both readings must refuse a URL in the
    // same words. Exceptions of other types are not caught and fail the test.
    return std::string("error: ") + e.what();
  }
}

std::vector<std::string> Urls() {
  std::vector<std::string> urls = {
      "http://127.0.0.1:8080/api/v1/records?x=1&y=%20z",
      "https://video-api.internal/v2/channels/search",
      "http://host",
      "http://host:81",
      "https://host?q=1",
      "http://host/?",
      "http://host//double//slashes/",
      "http://Host.Example-1.com:65535/a;b=c/d:e@f/~g!$&'()*+,=",
      "http://host/%41%2f%7E",
      "http://host/%4",          // cut escape: the grammar refuses it
      "http://host/%zz",
      "http://host/a b",         // a blank is no URI character
      "http://host/a#fragment",  // fragments take the grammar's way
      "http://host:/x",          // empty port
      "http://host:80x/",
      "http://user@host/",
      "http://[::1]:8080/x",
      "http://",
      "http:///path",
      "ftp://host/x",
      "HTTP://host/x",
      "host/x",
      "http://host/ü",
      "http://host/x?a=[1]",
      "https://h:443/x?%",
  };
  // Every printable ASCII character in the path and in the query.
  for (char c = 0x21; c < 0x7F; ++c) {
    // The loop runs from '!' to '~', 94 characters, and adds two URLs for each. The trailing "q"
    // puts the character in the middle of the path, while the query ends with it.
    urls.push_back(std::string("http://h/p") + c + "q");
    urls.push_back(std::string("http://h/p?q") + c);
  }
  return urls;
}

TEST(Destination, QuickReadingMatchesTheGrammarForEveryUrl) {
  for (const auto& url : Urls()) {
    EXPECT_EQ(Reading(ParseDestination, url), Reading(ParseDestinationByGrammar, url)) << url;
  }
}

TEST(Destination, PlainUrlsAreValidAndCommonOnesArePlain) {
  int plain = 0;
  for (const auto& url : Urls()) {
    // The check goes one way only: a valid URL may be refused as plain, but a plain one must be
    // valid.
    if (!IsPlainHttpUrl(url)) continue;
    ++plain;
    EXPECT_TRUE(boost::urls::parse_uri(url).has_value()) << url;
  }
  // Keeps the loop from passing by skipping everything, as it would if no URL counted as plain.
  EXPECT_GT(plain, 100);
  for (const std::string url : {"http://127.0.0.1:8080/api/v1/records?x=1&y=%20z", "https://video-api.internal",
                                "http://h/a/b?c=d&e"}) {
    EXPECT_TRUE(IsPlainHttpUrl(url)) << url;
  }
  // Some of these are valid URIs, such as the one with a fragment, so false does not mean that the
  // URL is broken.
  for (const std::string url : {"http://host/a b", "http://host/%4", "http://host/a#f", "http://[::1]/", "ftp://h/"}) {
    EXPECT_FALSE(IsPlainHttpUrl(url)) << url;
  }
}

}  // namespace
}  // namespace veil::httpclient
