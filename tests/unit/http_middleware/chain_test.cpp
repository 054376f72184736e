// The gateway router's chain and routes, served in-process through the real router.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "harness.h"
#include "http/middleware/access_token.h"
#include "http/middleware/panic_recover.h"
#include "http/middleware/request_metrics.h"
#include "json/writer.h"

namespace veil::http::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The sources are tried in order: Authorization, the accessToken header, the accessToken query
// parameter. The first that gives a non-empty token wins, which is why "Bearer " with nothing
// after it falls through to the header. Just the exact prefix "Bearer " is cut off; other values,
// bearer abc included, are taken whole.
TEST(GetAccessToken, FindsTheTokenByTheRule) {
  struct Case {
    const char* name;
    Headers headers;
    std::string target;
    std::string token;
  };
  const std::vector<Case> cases = {
      {"bearer scheme stripped", {{"Authorization", "Bearer abc"}}, "/", "abc"},
      {"other scheme kept whole", {{"Authorization", "Basic abc"}}, "/", "Basic abc"},
      {"lower-case bearer kept whole", {{"Authorization", "bearer abc"}}, "/", "bearer abc"},
      {"empty bearer falls to header", {{"Authorization", "Bearer "}, {"accessToken", "xyz"}}, "/", "xyz"},
      {"header name any case", {{"ACCESSTOKEN", "h1"}}, "/?accessToken=q1", "h1"},
      {"query parameter", {}, "/?accessToken=q1&accessToken=q2", "q1"},
      {"query name exact", {}, "/?accesstoken=q1", ""},
      {"authorization wins", {{"Authorization", "Bearer a"}, {"accessToken", "b"}}, "/?accessToken=c", "a"},
      {"nothing", {}, "/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(middleware::GetAccessToken(MakeRequest("GET", c.target, c.headers)), c.token) << c.name;
  }
}

// The token found is looked up as it stands. Bearer good asks for good and passes; bearer good
// asks for the whole text, which resolves to no user, and is answered 401.
TEST(UserIdentification, LooksUpTheTokenAndRefusesWhatIsNotResolved) {
  struct Case {
    const char* name;
    Headers headers;
    std::string target;
    std::string asked;
    int status;
  };
  const std::vector<Case> cases = {
      {"bearer", {{"Authorization", "Bearer good"}}, "/v1/x", "good", 200},
      {"lower-case bearer", {{"Authorization", "bearer good"}}, "/v1/x", "bearer good", 401},
      {"basic", {{"Authorization", "Basic good"}}, "/v1/x", "Basic good", 401},
      {"header", {{"accessToken", "good"}}, "/v1/x", "good", 200},
      {"query", {}, "/v1/x?accessToken=good", "good", 200},
      {"none", {}, "/v1/x", "", 401},
  };
  for (const auto& c : cases) {
    Harness h;
    Response r = h.Serve(MakeRequest("GET", c.target, c.headers));
    EXPECT_EQ(r.status, c.status) << c.name;
    // The lookup is made even without a token, so the count is 1 for the refused rows too. ASSERT
    // guards the asked[0] below.
    ASSERT_EQ(h.tokens->asked.size(), 1u) << c.name;
    EXPECT_EQ(h.tokens->asked[0], c.asked) << c.name;
    EXPECT_EQ(h.api->calls.size(), c.status == 200 ? 1u : 0u) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(h.api->seenUserIDs.at(0), "user-1") << c.name;
    }
  }
}

TEST(UserIdentification, RefusalCarriesTheErrorBodyAndLogsOnce) {
  // The refusal is built for the language the request asks for, so both an empty and an English
  // Accept-Language are tried.
  for (const std::string language : {"", "en-EN"}) {
    Harness h;
    Response r = h.Serve(MakeRequest("POST", "/v1/x", {{"Accept-Language", language}}, "{}"));
    ASSERT_EQ(r.status, 401);
    // Built by the service itself, so the test compares the middleware's answer without repeating
    // the default language's wording.
    auto expected = h.errorsService->NewJSONError(401, language);
    EXPECT_EQ(r.body, json::Write(expected.ToJSON(), {}));
    EXPECT_FALSE(expected.Message.empty());
    if (language == "en-EN") {
      EXPECT_NE(r.body.find("Unauthorized"), std::string::npos);
    }
    EXPECT_NE(h.Log().find("Token middleware:rpc error: code = Unauthenticated desc = unknown token"),
              std::string::npos);
    EXPECT_TRUE(h.api->calls.empty());
  }
}

// The headers must be on answers that end early as well, such as a refusal, an unrouted method or
// a recovered panic, so the rows cover several ways out of the chain.
TEST(SecurityHeaders, EveryProductionAnswerCarriesThemAndDevelopmentNone) {
  struct Case {
    const char* name;
    Request request;
    int status;
  };
  for (bool development : {false, true}) {
    Harness h({.development = development});
    const std::vector<Case> cases = {
        {"refused", MakeRequest("GET", "/v1/x"), 401},
        {"proxied", Authorized("GET", "/v1/x"), 200},
        {"health", Authorized("GET", "/healthCheck"), 204},
        {"method outside the eleven", Authorized("FOO", "/v1/x"), 405},
        {"panic", Authorized("GET", "/panic"), 500},
    };
    for (const auto& c : cases) {
      Response r = h.Serve(c.request);
      EXPECT_EQ(r.status, c.status) << c.name;
      EXPECT_EQ(r.headers.Has("X-Content-Type-Options"), !development) << c.name;
      EXPECT_EQ(r.headers.Has("Content-Security-Policy"), !development) << c.name;
      if (!development) {
        EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff") << c.name;
        EXPECT_EQ(r.headers.Get("Content-Security-Policy"), "default-src 'self', frame-ancestors 'self'") << c.name;
      }
    }
  }
}

// A path alone does not pick the fixed route: POST /ping and PUT or GET /v2/channels/search go to
// the catch-all proxy. PROPFIND is a method the router knows and is proxied as well, while FOO is
// not and gets 405 without reaching a handler.
TEST(Routes, FixedRoutesAndTheCatchAll) {
  struct Case {
    std::string method, target;
    int status;
    std::string operation;  // empty: the handler is not reached
  };
  const std::vector<Case> cases = {
      {"GET", "/ping", 204, ""},
      {"GET", "/ping?service_node_id=other", 400, ""},
      {"GET", "/healthCheck", 204, ""},
      {"POST", "/ping", 200, "ProxyHandler"},
      {"POST", "/v1/search/suggestions", 200, "GetSuggestions"},
      {"POST", "/v2/channels/search", 200, "SearchChannel"},
      {"POST", "/v3/channels/records/search", 200, "SearchRecords"},
      {"PUT", "/v2/channels/search", 200, "ProxyHandler"},
      {"GET", "/v2/channels/search", 200, "ProxyHandler"},
      {"PROPFIND", "/anything/else", 200, "ProxyHandler"},
      {"FOO", "/v1/x", 405, ""},
  };
  for (const auto& c : cases) {
    Harness h;
    // Authorized, so that a 401 cannot hide which route was picked.
    Response r = h.Serve(Authorized(c.method, c.target, "{}"));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    // Stays empty for routes the gateway answers itself, which also checks that the proxy was not
    // called.
    std::vector<std::string> expected;
    if (!c.operation.empty()) expected.push_back(c.operation);
    EXPECT_EQ(h.api->calls, expected) << c.method << " " << c.target;
  }
}

// Without a token even /ping, 204 in the table above, is refused with the JSON error body.
TEST(Routes, PingPassesUserIdentificationFirst) {
  Harness h;
  Response r = h.Serve(MakeRequest("GET", "/ping"));
  EXPECT_EQ(r.status, 401);
  EXPECT_TRUE(r.body.find("\"code\":401") != std::string::npos) << r.body;
}

// A browser sends a preflight without credentials, so it has to be answered before the token
// lookup could refuse it with 401.
TEST(Cors, PreflightIsAnsweredWithoutLookupOrHandlerAndIsNotCounted) {
  Harness h;
  Response r = h.Serve(MakeRequest("OPTIONS", "/v1/x", {{"Origin", "https://app.example"}}));
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.headers.Get("Access-Control-Allow-Methods"), "GET,HEAD,PUT,PATCH,POST,DELETE,OPTIONS");
  EXPECT_TRUE(h.tokens->asked.empty());
  EXPECT_TRUE(h.api->calls.empty());
  EXPECT_EQ(h.apiVideo->instructionCalls, 1);  // instructions are still loaded
  EXPECT_EQ(h.Metrics().find("method=\"OPTIONS\""), std::string::npos);
}

TEST(Metrics, LabelsAndCountingRules) {
  Harness h;
  h.Serve(Authorized("PUT", "/v2/channels/search", "{}"));
  h.Serve(Authorized("GET", "/v1/items/7"));
  h.Serve(Authorized("POST", "/v2/channels/search", "{}"));
  h.Serve(MakeRequest("GET", "/v1/items/7"));  // refused: not counted
  h.Serve(Authorized("GET", "/fail"));
  h.Serve(Authorized("GET", "/panic"));
  h.Serve(Authorized("FOO", "/v1/x"));
  h.Serve(Authorized("GET", "/metrics"));
  // The second read of /metrics: by now the first would show if that route were counted.
  Response exposition = h.Serve(Authorized("GET", "/metrics"));
  EXPECT_EQ(exposition.status, 200);
  EXPECT_EQ(exposition.headers.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = exposition.body;

  // Counter lines run to the newline so that 1 does not match 10; bucket lines stop at the label
  // set, leaving their values unchecked.
  const std::vector<std::string> present = {
      "# HELP echo_requests_total How many HTTP requests processed, partitioned by status code and HTTP method.",
      "# TYPE echo_requests_total counter",
      "# HELP echo_request_duration_seconds The HTTP request latencies in seconds.",
      "# TYPE echo_request_duration_seconds histogram",
      "# HELP echo_response_size_bytes The HTTP response sizes in bytes.",
      "# HELP echo_request_size_bytes The HTTP request sizes in bytes.",
      "echo_requests_total{code=\"200\",host=\"gw.example:8080\",method=\"PUT\",url=\"/*\"} 1\n",
      "echo_requests_total{code=\"200\",host=\"gw.example:8080\",method=\"GET\",url=\"/*\"} 1\n",
      "echo_requests_total{code=\"200\",host=\"gw.example:8080\",method=\"POST\",url=\"/v2/channels/search\"} 1\n",
      "echo_requests_total{code=\"500\",host=\"gw.example:8080\",method=\"GET\",url=\"/*\"} 2\n",
      "echo_requests_total{code=\"405\",host=\"gw.example:8080\",method=\"FOO\",url=\"/v1/x\"} 1\n",
      "echo_request_duration_seconds_bucket{code=\"200\",host=\"gw.example:8080\",method=\"PUT\",url=\"/*\",le=\"0.005\"}",
      "echo_response_size_bytes_bucket{code=\"200\",host=\"gw.example:8080\",method=\"PUT\",url=\"/*\",le=\"1024\"}",
      "echo_request_size_bytes_bucket{code=\"200\",host=\"gw.example:8080\",method=\"PUT\",url=\"/*\",le=\"1.048576e+06\"}",
      "process_start_time_seconds",
  };
  for (const auto& line : present) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("code=\"401\""), std::string::npos);
  EXPECT_EQ(text.find("url=\"/metrics\""), std::string::npos);
}

// The middleware remembers a bounded number of label combinations; requests with more
// combinations than that (paths come from outside) must all be counted still.
TEST(Metrics, EveryRequestIsCountedPastTheRememberedLabelCombinations) {
  Harness h;
  constexpr int kPaths = 1500;
  // The second round repeats the paths, so series made in the first must be added to, not started
  // again, even if their labels are no longer remembered. The total is 2 rounds of 1500 requests,
  // 3000.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kPaths; ++i) h.Serve(Authorized("FOO", "/v1/x" + std::to_string(i)));
  }
  const std::string text = h.Metrics();
  const std::string prefix = "echo_requests_total{code=\"405\"";
  double counted = 0;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const std::size_t end = text.find('\n', at);
    counted += std::stod(text.substr(text.rfind(' ', end) + 1, end));
  }
  EXPECT_EQ(counted, 2 * kPaths);
  EXPECT_NE(text.find("url=\"/v1/x0\"} 2\n"), std::string::npos) << text.substr(0, 2000);
}

// Host and url joined with a 0xFF byte come out the same for both requests, h FF /a FF /b, though
// the split differs. Series looked up by such a joined text would be counted as one.
TEST(Metrics, LabelValuesThatRunTogetherAlikeAreCountedApart) {
  Harness h;
  const std::string separator(1, '\xff');
  Request first = Authorized("FOO", "/b");
  first.host = "h" + separator + "/a";
  Request second = Authorized("FOO", "/a");
  second.host = "h";
  // Set after the request is built, which puts the raw byte in the path; an unrouted method makes
  // that path the url label.
  second.path = "/a" + separator + "/b";
  h.Serve(std::move(first));
  h.Serve(std::move(second));
  const std::string text = h.Metrics();
  for (const std::string& line :
       {"echo_requests_total{code=\"405\",host=\"h" + separator + "/a\",method=\"FOO\",url=\"/b\"} 1\n",
        "echo_requests_total{code=\"405\",host=\"h\",method=\"FOO\",url=\"/a" + separator + "/b\"} 1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// The size is an estimate from the request's fields; the query x=1 is not part of it.
TEST(Metrics, ApproximateRequestSize) {
  Request request = MakeRequest("POST", "/ab?x=1", {{"K", "vv"}}, "12345");
  // path 3 + method 4 + proto 8 + header 3 + host 15 + body 5
  EXPECT_EQ(middleware::ApproximateRequestSize(request), 38u);
  request.headers.Add("Host", request.host);  // as HTTP/1.1 carries it: still counted once
  EXPECT_EQ(middleware::ApproximateRequestSize(request), 38u);
  // With the length unknown the 5 body bytes drop out: 38 - 5 = 33.
  request.contentLength.reset();
  EXPECT_EQ(middleware::ApproximateRequestSize(request), 33u);
}

TEST(Instructions, FetchedOnceThenReusedUntilTheEntryExpires) {
  Harness h;
  // The two clock readings enclose the request that fills the cache, so the entry's expiry must
  // lie between them plus five minutes. The second reading is taken before the next request, which
  // must reuse the entry.
  const auto before = std::chrono::system_clock::now();
  h.Serve(Authorized("GET", "/v1/x"));
  const auto after = std::chrono::system_clock::now();
  h.Serve(Authorized("GET", "/v1/y"));
  EXPECT_EQ(h.apiVideo->instructionCalls, 1);
  ASSERT_EQ(h.api->seenInstructions.size(), 2u);
  ASSERT_NE(h.api->seenInstructions[0], nullptr);
  // Pointers are compared: the second request gets the very object the first one loaded.
  EXPECT_EQ(h.api->seenInstructions[0], h.api->seenInstructions[1]);
  EXPECT_EQ(h.api->seenInstructions[0]->at("POST /v1/records").Request, std::vector<std::string>{"name"});

  auto entry = h.cache.GetWithExpiration("instructions");
  ASSERT_TRUE(entry.value);
  ASSERT_TRUE(entry.expiration);
  EXPECT_GE(*entry.expiration, before + std::chrono::minutes(5));
  EXPECT_LE(*entry.expiration, after + std::chrono::minutes(5));

  h.cache.Delete("instructions");  // what the cleaner does once the entry has expired
  h.Serve(Authorized("GET", "/v1/z"));
  EXPECT_EQ(h.apiVideo->instructionCalls, 2);
}

// No handler runs without instructions. Because the failure is not stored, the next request
// fetches again, which makes two calls: the failed one and the good one.
TEST(Instructions, FailureAnswers500IsNotCachedAndIsRetried) {
  Harness h;
  h.apiVideo->fail = true;
  Response failed = h.Serve(Authorized("GET", "/v1/x"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "{\"message\":\"Internal Server Error\"}\n");
  EXPECT_TRUE(h.api->calls.empty());
  EXPECT_FALSE(h.cache.Get("instructions"));
  EXPECT_NE(h.Log().find("instructions middleware GetInstructions error: rpc error: code = Unavailable desc = down"),
            std::string::npos);

  h.apiVideo->fail = false;
  EXPECT_EQ(h.Serve(Authorized("GET", "/v1/x")).status, 200);
  EXPECT_EQ(h.apiVideo->instructionCalls, 2);
}

// POST, PUT and PATCH are inspected. The handler and the inspection must both see the whole body,
// although it comes from one request.
TEST(Dlp, InspectsWriteMethodsWithTheSameBytesInTheBackground) {
  const std::string body = R"({"name":"Секретный отчёт","n":1})";
  struct Case {
    std::string method;
    bool inspected;
    int status;
  };
  // Methods are compared exactly: "post" is no router method at all (405) and not inspected.
  const std::vector<Case> cases = {{"POST", true, 200},  {"PUT", true, 200},     {"PATCH", true, 200},
                                   {"GET", false, 200},  {"DELETE", false, 200}, {"post", false, 405}};
  for (const auto& c : cases) {
    Harness h({.dlp = true});
    Request request = Authorized(c.method, "/v1/records?x=1&accessToken=tok-1&y=2", body);
    request.headers.Add("X-Forwarded-For", "203.0.113.9, 10.0.0.1");
    Response r = h.Serve(std::move(request));
    EXPECT_EQ(r.status, c.status) << c.method;
    if (c.status == 200) {
      EXPECT_NE(r.body.find("Секретный отчёт"), std::string::npos) << c.method;  // the handler read the whole body
    }
    // Inspection runs in the background, so its effects are looked at after Drain has let it
    // proceed; for the uninspected rows this gives a wrong one time to show up.
    h.Drain();
    if (!c.inspected) {
      EXPECT_TRUE(h.dlp->received.empty()) << c.method;
      continue;
    }
    ASSERT_EQ(h.dlp->received.size(), 1u) << c.method;
    const Inspection& got = h.dlp->received[0];
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.url, "https://gw.example:8080/v1/records?x=1&accessToken=xxxxx&y=2");  // no token to record
    EXPECT_EQ(got.clientIP, "203.0.113.9");
    EXPECT_EQ(got.userName, "ivan@example.com");
    EXPECT_EQ(got.content, body);
  }
}

TEST(Dlp, ABodyThatIsNotUtf8IsInspectedWithReplacementCharactersAndForwardedAsItCame) {
  // The message field takes UTF-8 only: such a body could not be sent as it stands.
  const std::string body = "raw\xff\xfe binary \xd0\x9f\xd1";
  Harness h({.dlp = true});
  Response r = h.Serve(Authorized("PUT", "/v1/files", body));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(h.api->seenBodies, std::vector<std::string>{body});  // the handler read the body as sent
  h.Drain();
  ASSERT_EQ(h.dlp->received.size(), 1u);
  // FF and FE never occur in UTF-8 and become one replacement character each; D0 9F is a complete
  // letter and stays; the lone D1 at the end starts a sequence that is cut short and becomes a
  // third.
  EXPECT_EQ(h.dlp->received[0].content, "raw\uFFFD\uFFFD binary \u041F\uFFFD");
}

TEST(Dlp, DisabledOrPreflightMeansNoInspection) {
  Harness off;
  off.Serve(Authorized("POST", "/v1/records", "{}"));
  off.Drain();
  EXPECT_TRUE(off.dlp->received.empty());

  Harness on({.dlp = true});
  on.Serve(MakeRequest("OPTIONS", "/v1/records", {{"Origin", "https://a.example"}}));
  on.Drain();
  EXPECT_TRUE(on.dlp->received.empty());
}

TEST(Dlp, ABlockedInspectionNeverDelaysTheAnswer) {
  Harness h({.dlp = true});
  // Holds the inspection open, so it is received but cannot finish until Release.
  h.dlp->block = true;
  Response r = h.Serve(Authorized("POST", "/v1/records", "{\"a\":1}"));
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(h.dlp->received.size(), 1u);
  EXPECT_EQ(h.dlp->finished, 0);  // still waiting while the answer is already there
  h.dlp->Release();
  h.Drain();
  EXPECT_EQ(h.dlp->finished, 1);
}

TEST(Dlp, FailuresAreLoggedAndNeverChangeTheAnswer) {
  {
    Harness h({.dlp = true});
    h.dlp->fail = true;
    // Two failing inspections must leave exactly two log lines; the searches below look for a
    // first, a second and no third.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(h.Serve(Authorized("POST", "/v1/records", "{}")).status, 200);
    h.Drain();
    const std::string log = h.Log();
    const std::string line = "dlp middleware: dlp interactor SendTextToInspection error: rpc error: code = Unavailable";
    auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    auto second = log.find(line, first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(log.find(line, second + 1), std::string::npos);  // one line per request
  }
  {
    Harness h({.dlp = true});
    // The token resolves to a user id for which the later user lookup finds nothing.
    // Identification passes, so the answer is 200, but the inspection has no user to name and is
    // not sent.
    h.tokens->users["stranger"] = "user-404";
    Response r = h.Serve(MakeRequest("PUT", "/v1/records", {{"accessToken", "stranger"}}, "{}"));
    EXPECT_EQ(r.status, 200);
    h.Drain();
    EXPECT_TRUE(h.dlp->received.empty());
    EXPECT_NE(h.Log().find("dlp middleware: get user error: rpc error: code = NotFound desc = no user"),
              std::string::npos);
  }
}

// With a bound of 2 and both inspections blocked, the third request finds no place. Its inspection
// is skipped, not queued, and its answer is still 200.
TEST(Dlp, InspectionsBeyondTheBoundAreDroppedWithALogLine) {
  Harness h({.dlp = true, .dlpMaxInFlight = 2});
  h.dlp->block = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h.Serve(Authorized("POST", "/v1/records?accessToken=secret-token&x=1", "{}")).status, 200);
  }
  h.Drain();
  EXPECT_EQ(h.dlp->received.size(), 2u);
  EXPECT_NE(h.Log().find("dlp middleware: 2 inspections in flight, POST /v1/records not inspected"), std::string::npos);
  EXPECT_EQ(h.Log().find("secret-token"), std::string::npos);  // the query may carry a token

  h.dlp->Release();
  h.Drain();
  h.Serve(Authorized("POST", "/v1/records", "{}"));
  h.Drain();
  EXPECT_EQ(h.dlp->received.size(), 3u);  // places are given back when inspections end
}

// Of the budget of 10, 123456 takes 6; abcdef would make 12 and is dropped without using any of
// it; then wxyz brings the total to exactly 10 and is taken. A drop does not shut out later,
// smaller bodies.
TEST(Dlp, InspectionsBeyondTheByteBudgetAreDroppedWithALogLine) {
  Harness h({.dlp = true, .dlpMaxInFlightBytes = 10});
  h.dlp->block = true;
  for (const std::string body : {"123456", "abcdef", "wxyz"}) {
    EXPECT_EQ(h.Serve(Authorized("POST", "/v1/records?accessToken=secret-token", body)).status, 200);
  }
  h.Drain();
  ASSERT_EQ(h.dlp->received.size(), 2u);  // 6 + 4 bytes fit, 6 + 6 do not
  EXPECT_EQ(h.dlp->received[1].content, "wxyz");
  EXPECT_NE(h.Log().find("dlp middleware: 6 of 10 bytes of bodies in inspection, POST /v1/records (6 bytes) not "
                         "inspected"),
            std::string::npos)
      << h.Log();
  EXPECT_EQ(h.Log().find("secret-token"), std::string::npos);

  h.dlp->Release();
  h.Drain();
  h.Serve(Authorized("POST", "/v1/records", "0123456789"));  // the whole budget, given back
  h.Drain();
  EXPECT_EQ(h.dlp->received.size(), 3u);
}

// The panic becomes a 500 in both modes, is reported once, and leaves the router able to serve the
// next request.
TEST(PanicRecover, UnexpectedFailureAnswers500AndServingGoesOn) {
  for (bool development : {false, true}) {
    Harness h({.development = development});
    Response r = h.Serve(Authorized("GET", "/panic"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(r.body, middleware::PanicBody(development));
    ASSERT_EQ(h.panics.size(), 1u);
    const std::string prefix = "[PANIC RECOVER] broken invariant ";
    // Searching backwards from position 0 can match at the start alone, so this is a starts-with
    // check.
    EXPECT_EQ(h.panics[0].rfind(prefix, 0), 0u) << h.panics[0];
    EXPECT_EQ(h.panics[0].back(), '\n');
    // The report is the prefix, a stack cut to kPanicStackLimit and the closing newline, which is
    // the 1.
    EXPECT_LE(h.panics[0].size(), prefix.size() + middleware::kPanicStackLimit + 1);

    EXPECT_EQ(h.Serve(Authorized("GET", "/v1/next")).status, 200);
    EXPECT_EQ(h.panics.size(), 1u);
  }
  EXPECT_EQ(middleware::PanicBody(false), "{\"message\":\"Internal Server Error\",\"code\":500}\n");
  // Parsed before comparing, so the two modes may lay out the text differently but must carry the
  // same members.
  EXPECT_EQ(boost::json::parse(middleware::PanicBody(true)),
            boost::json::parse(middleware::PanicBody(false)));
}

TEST(PanicRecover, ARequestCancelledBecauseItsClientLeftIsNoPanic) {
  Harness h;
  Response r = h.ServeAndCancel(Authorized("GET", "/wait"));
  EXPECT_EQ(r.status, 500);  // nobody reads it
  // The streamed panics[0] is evaluated just when the check fails, and then the list is not empty.
  EXPECT_TRUE(h.panics.empty()) << h.panics[0];
  EXPECT_EQ(h.Serve(Authorized("GET", "/v1/next")).status, 200);
}

// A failure the handler returns is not a panic: recovery passes it on, and the router turns it
// into the answer, with the cause in the body in development.
TEST(PanicRecover, ReturnedFailuresAreLeftToTheRouter) {
  Harness h({.development = true});
  Response r = h.Serve(Authorized("GET", "/fail"));
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("backend said no"), std::string::npos);  // the router's debug body
  EXPECT_TRUE(h.panics.empty());
}

// The documentation routes exist in development and still sit behind user identification.
TEST(Docs, DevelopmentOnlyRedirectPageAndDescription) {
  Harness h({.development = true});
  Response redirect = h.Serve(Authorized("GET", "/swagger/"));
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.headers.Get("Location"), "/swagger/index.html");

  Response page = h.Serve(Authorized("GET", "/swagger/index.html"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("doc.json"), std::string::npos);
  // The page must work without loading anything from elsewhere, so it may hold no outside script,
  // stylesheet or absolute URL.
  for (const char* external : {"<script src", "<link", "http://", "https://"}) {
    EXPECT_EQ(page.body.find(external), std::string::npos) << external;
  }

  Response doc = h.Serve(Authorized("GET", "/swagger/doc.json"));
  EXPECT_EQ(doc.status, 200);
  auto parsed = boost::json::parse(doc.body).as_object();
  EXPECT_TRUE(parsed.at("openapi").as_string().starts_with("3."));
  const auto& paths = parsed.at("paths").as_object();
  for (const char* path : {"/ping", "/healthCheck", "/metrics", "/v1/search/suggestions", "/v2/channels/search",
                           "/v3/channels/records/search", "/{path}"}) {
    EXPECT_TRUE(paths.contains(path)) << path;
  }
  EXPECT_TRUE(paths.at("/v2/channels/search").at("post").as_object().contains("requestBody"));

  EXPECT_EQ(h.Serve(Authorized("GET", "/swagger/other.css")).status, 404);
  EXPECT_EQ(h.Serve(MakeRequest("GET", "/swagger/index.html")).status, 401);
  // Not even the unknown name under /swagger/ was passed on to the proxy.
  EXPECT_TRUE(h.api->calls.empty());

  // Outside development the same path has no route of its own and lands in the catch-all.
  Harness production;
  production.Serve(Authorized("GET", "/swagger/index.html"));
  EXPECT_EQ(production.api->calls, std::vector<std::string>{"ProxyHandler"});
}

}  // namespace
}  // namespace veil::http::testing
