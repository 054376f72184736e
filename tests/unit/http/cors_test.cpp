/*
 * Checks cross-origin handling, from the string matchers up to whole requests through a router.
 * The matchers are tried on their own; the Cors cases turn a configuration into settings, install
 * the middleware in front of a catch-all route and run one request, then read the answer's headers
 * and how often the handler ran. The middleware answers OPTIONS itself with 204, while other
 * methods reach the handler whether or not their origin is allowed.
 */
#include "http/cors.h"

#include <gtest/gtest.h>

#include "run_router.h"

namespace veil::http {
namespace {

using namespace std::chrono_literals;
using testing::MakeRequest;
using testing::RunRouter;

// The schemes have to be equal, and a "*" label takes the rest of the origin's labels, which is
// why a.b.example.com fits *.example.com. The length bound counts the host without its scheme: 250
// letters plus ".com" make 254 and fail, while 245 make 249 and pass although the whole origin has
// 257 characters.
TEST(MatchSubdomain, ComparesSchemeThenLabelsFromTheRight) {
  struct Case {
    std::string origin, entry;
    bool want;
  } cases[] = {
      {"https://a.example.com", "https://*.example.com", true},
      {"https://a.b.example.com", "https://*.example.com", true},
      {"https://example.com", "https://*.example.com", false},  // the bare domain is not a subdomain
      {"http://a.example.com", "https://*.example.com", false},
      {"https://a.example.org", "https://*.example.com", false},
      {"https://a.example.com", "https://example.com", false},
      {"https://example.com", "https://example.com", false},  // no "*": labels run out
      {"a.example.com", "*.example.com", false},               // no "://"
      {"https://" + std::string(250, 'a') + ".com", "https://*.com", false},  // longer than 253
      {"https://" + std::string(245, 'a') + ".com", "https://*.com", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " vs " + c.entry);
    EXPECT_EQ(MatchSubdomain(c.origin, c.entry), c.want);
  }
}

// A pattern has to cover the whole text, so extra characters after a full match fail. "*" may take
// several characters, slashes included, and "?" takes one character, not one byte. The parts of
// a*b*c must come in order: a-b-x-c fits, but a-c-b has no c left after its b.
TEST(MatchOriginPattern, StarAndQuestionMarkAreTheOnlyWildcards) {
  struct Case {
    std::string pattern, text;
    bool want;
  } cases[] = {
      {"https://*.example.com", "https://a.example.com", true},
      {"https://*.example.com", "https://example.com", false},
      {"https://app-?.example.com", "https://app-1.example.com", true},
      {"https://app-?.example.com", "https://app-12.example.com", false},
      {"https://app-?.example.com", "https://app-\xC3\xA9.example.com", true},  // one character, two bytes
      {"http://localhost:*", "http://localhost:3000", true},
      {"https://a.b", "https://aXb", false},  // "." is literal
      {"https://x.com", "https://x.com.evil", false},
      {"*", "anything://", true},
      {"a*b*c", "a-b-x-c", true},
      {"a*b*c", "a-c-b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.text);
    EXPECT_EQ(MatchOriginPattern(c.pattern, c.text), c.want);
  }
}

std::string AllHeaders(const std::vector<std::string>& own) {
  std::string out;
  for (const auto& h : own) out += h + ",";
  for (const auto& h : kBuiltinCorsHeaders) out += h + ",";
  // Takes off the last comma. This needs a non-empty string, which the built-in names give even
  // when own is empty.
  out.pop_back();
  return out;
}

Router CorsRouter(const config::Security& security, int& handlerRuns) {
  Router router(false);
  router.Use(std::make_shared<Cors>(CorsSettingsFrom(security)));
  // The handler holds a reference to the counter, so the counter must outlive the router.
  router.Any("/*", [&handlerRuns](Context& c) -> boost::asio::awaitable<void> {
    ++handlerRuns;
    c.Blob(200, "text/plain", "handled");
    co_return;
  });
  return router;
}

struct CorsCase {
  std::string name;
  std::vector<std::string> origins;
  std::string method;
  std::string origin;  // empty: no Origin header
  std::string wantAllowOrigin;  // empty: no CORS headers
  int wantStatus;
  bool wantHandler;
};

// The list is searched in order and the first hit decides what is announced: a named or pattern
// entry echoes the request's origin, a "*" entry or an empty list answers "*". So app.test listed
// before "*" is still echoed.
TEST(Cors, AnswersPreflightsAndMarksAllowedOrigins) {
  const CorsCase cases[] = {
      {"preflight, allowed exactly", {"https://app.test"}, "OPTIONS", "https://app.test", "https://app.test", 204, false},
      {"preflight, no origin", {"https://app.test"}, "OPTIONS", "", "", 204, false},
      {"preflight, not allowed", {"https://app.test"}, "OPTIONS", "https://evil.test", "", 204, false},
      {"get, not allowed", {"https://app.test"}, "GET", "https://evil.test", "", 200, true},
      {"get, no origin", {"https://app.test"}, "GET", "", "", 200, true},
      {"get, allowed", {"https://app.test"}, "GET", "https://app.test", "https://app.test", 200, true},
      {"empty list means any", {}, "GET", "https://whoever.test", "*", 200, true},
      {"star entry", {"https://app.test", "*"}, "POST", "https://other.test", "*", 200, true},
      {"wildcard subdomain", {"https://*.app.test"}, "GET", "https://eu.api.app.test", "https://eu.api.app.test", 200,
       true},
      {"wildcard subdomain, bare domain", {"https://*.app.test"}, "GET", "https://app.test", "", 200, true},
      {"pattern", {"https://web-?.app.test:*"}, "GET", "https://web-2.app.test:8443", "https://web-2.app.test:8443", 200,
       true},
      {"pattern, no scheme separator", {"web*"}, "GET", "web.app.test", "", 200, true},
      {"first hit decides", {"https://app.test", "*"}, "GET", "https://app.test", "https://app.test", 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Security security;
    security.CorsAllowOrigin = c.origins;
    security.CorsAllowHeaders = {"X-Own"};
    security.CorsMaxAge = 90min;
    int runs = 0;
    Router router = CorsRouter(security, runs);
    Request request = MakeRequest(c.method, "/v1/things");
    if (!c.origin.empty()) request.headers.Add("Origin", c.origin);
    Response r = RunRouter(router, std::move(request));
    EXPECT_EQ(r.status, c.wantStatus);
    EXPECT_EQ(runs, c.wantHandler ? 1 : 0);
    const bool preflight = c.method == "OPTIONS";
    if (preflight) {
      EXPECT_EQ(r.body, "");
    }
    // Vary names Origin even if no origin was sent or allowed, because the answer would differ
    // with another one. An allowed preflight also names the two request headers, and the order is
    // compared too.
    std::vector<std::string_view> wantVary = {"Origin"};
    if (preflight && !c.wantAllowOrigin.empty()) {
      wantVary = {"Origin", "Access-Control-Request-Method", "Access-Control-Request-Headers"};
    }
    EXPECT_EQ(r.headers.Values("Vary"), wantVary);
    EXPECT_EQ(r.headers.Get("Access-Control-Allow-Origin"), c.wantAllowOrigin);
    if (c.wantAllowOrigin.empty()) {
      EXPECT_FALSE(r.headers.Has("Access-Control-Allow-Credentials"));
      EXPECT_FALSE(r.headers.Has("Access-Control-Allow-Methods"));
      EXPECT_FALSE(r.headers.Has("Access-Control-Expose-Headers"));
      // The checks below apply only to an origin that was allowed.
      continue;
    }
    EXPECT_EQ(r.headers.Get("Access-Control-Allow-Credentials"), "true");
    if (preflight) {
      EXPECT_EQ(r.headers.Get("Access-Control-Allow-Methods"), "GET,HEAD,PUT,PATCH,POST,DELETE,OPTIONS");
      EXPECT_EQ(r.headers.Get("Access-Control-Allow-Headers"), AllHeaders({"X-Own"}));
      EXPECT_EQ(r.headers.Get("Access-Control-Max-Age"), "5400");
      EXPECT_FALSE(r.headers.Has("Access-Control-Expose-Headers"));
    } else {
      // An ordinary answer lists the header names as exposed, a preflight lists the same names as
      // allowed, and neither carries the other's field.
      EXPECT_EQ(r.headers.Get("Access-Control-Expose-Headers"), AllHeaders({"X-Own"}));
      EXPECT_FALSE(r.headers.Has("Access-Control-Allow-Methods"));
      EXPECT_FALSE(r.headers.Has("Access-Control-Max-Age"));
    }
  }
}

// The duration is cut toward zero, so 1500ms gives 1, and a result of zero leaves the header out,
// as for 999ms. A negative result is announced as 0: -2s gives "0", but -500ms is cut to zero
// first and gives no header.
TEST(Cors, MaxAgeIsAnnouncedInWholeSeconds) {
  struct Case {
    std::chrono::nanoseconds maxAge;
    std::string want;  // empty: no header
  } cases[] = {
      {90min, "5400"}, {1500ms, "1"}, {999ms, ""}, {0s, ""}, {-2s, "0"}, {-500ms, ""}, {1s, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxAge.count());
    config::Security security;
    security.CorsMaxAge = c.maxAge;
    int runs = 0;
    Router router = CorsRouter(security, runs);
    Request request = MakeRequest("OPTIONS", "/");
    request.headers.Add("Origin", "https://a.test");
    Response r = RunRouter(router, std::move(request));
    // Get answers with an empty string for a missing field, so Has is needed to tell a missing
    // header from an empty one.
    EXPECT_EQ(r.headers.Has("Access-Control-Max-Age"), !c.want.empty());
    EXPECT_EQ(r.headers.Get("Access-Control-Max-Age"), c.want);
  }
}

TEST(Cors, BuiltInHeadersFollowTheConfiguredOnes) {
  config::Security security;
  security.CorsAllowHeaders = {"X-A", "X-B"};
  CorsSettings settings = CorsSettingsFrom(security);
  // The 2 configured names come first and 23 built-in ones follow, so index 2 is the first
  // built-in name.
  ASSERT_EQ(settings.allowHeaders.size(), 25u);
  EXPECT_EQ(settings.allowHeaders[0], "X-A");
  EXPECT_EQ(settings.allowHeaders[2], "o-browser-type");
  EXPECT_EQ(settings.allowHeaders.back(), "sec-ch-ua-platform");
  EXPECT_EQ(security.CorsAllowHeaders.size(), 2u);  // the configuration's own list is untouched
}

}  // namespace
}  // namespace veil::http
