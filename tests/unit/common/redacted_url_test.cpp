#include "common/redacted_url.h"

#include <string>

#include <gtest/gtest.h>

namespace veil {
namespace {

TEST(RedactedUrl, HidesEveryAccessTokenValueAndKeepsTheRest) {
  struct Case {
    std::string url, redacted;
  } cases[] = {
      {"http://h:1/v1/x", "http://h:1/v1/x"},
      {"http://h:1/v1/x?accessToken=tok123", "http://h:1/v1/x?accessToken=xxxxx"},
      {"http://h:1/v1/x?a=1&accessToken=tok&b=%2F", "http://h:1/v1/x?a=1&accessToken=xxxxx&b=%2F"},
      {"/v1/x?accessToken=one&accessToken=two", "/v1/x?accessToken=xxxxx&accessToken=xxxxx"},
      {"/v1/x?access%54oken=tok", "/v1/x?access%54oken=xxxxx"},  // the name as the reader decodes it
      {"/v1/x?accessToken", "/v1/x?accessToken=xxxxx"},
      {"/v1/x?accesstoken=kept&AccessToken=kept", "/v1/x?accesstoken=kept&AccessToken=kept"},  // other names
      {"/v1/x?q=accessToken=tok", "/v1/x?q=accessToken=tok"},  // a value, not a name
      {"/v1/x?accessToken=tok#part", "/v1/x?accessToken=xxxxx#part"},
      {"/v1/x?&&y=100%", "/v1/x?&&y=100%"},
      // A password in the authority, as Go's client writes it.
      {"http://user:secret@h:1/v1/x", "http://user:***@h:1/v1/x"},
      {"https://u:p%40ss:w@h?accessToken=t", "https://u:***@h?accessToken=xxxxx"},
      {"http://u:@h/", "http://u:***@h/"},
      {"http://user@h/", "http://user@h/"},                    // no password
      {"http://h/a:b@c", "http://h/a:b@c"},                    // in the path, not the authority
      {"/v1/x?next=http://u:p@h", "/v1/x?next=http://u:p@h"},  // no scheme of its own
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.url), c.redacted) << c.url;
}

}  // namespace
}  // namespace veil
