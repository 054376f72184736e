/*
 * Checks the router by running whole requests through it without sockets. A request is matched to
 * a route, passes the middleware in the order it was added and reaches the handler; what is thrown
 * on the way travels back through the middleware and is turned into an answer by the router. The
 * handlers here write what they saw into the body, and the middleware writes into a log owned by
 * the test, so that log must outlive the router. The health check and security header cases use
 * the same path with the real components.
 */
#include "http/router.h"

#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "common/error.h"
#include "http/health.h"
#include "http/http_error.h"
#include "http/security_headers.h"
#include "run_router.h"

namespace veil::http {
namespace {

using testing::MakeRequest;
using testing::RunRouter;

// Answers with the name it was given, so a test sees which route ran.
Handler Named(std::string name) {
  // The name is held by the closure, not by the coroutine it starts, so the closure has to live
  // until the coroutine ends. A fixed route has no wildcard part, so its body ends in a blank:
  // "ping /ping ".
  return [name](Context& c) -> boost::asio::awaitable<void> {
    c.Blob(200, "text/plain", name + " " + c.RoutePattern() + " " + c.WildcardParam());
    co_return;
  };
}

// Records the route pattern it saw and the status the rest of the chain produced.
class Recorder final : public Middleware {
 public:
  explicit Recorder(std::vector<std::string>& log) : log_(log) {}
  boost::asio::awaitable<void> Handle(Context& c, Next next) const override {
    log_.push_back("in " + c.RoutePattern());
    try {
      co_await next();
    } catch (...) {
      // The failure is passed on so that the router can still turn it into an answer.
      log_.push_back("failure");
      throw;
    }
    log_.push_back("out");
  }

 private:
  std::vector<std::string>& log_;
};

// A route needs both method and path to fit; otherwise the longest wildcard that accepts the
// method is used. POST /ping therefore goes to the catch-all, and so does POST /swagger/x, because
// the swagger route is for GET. A closing slash counts, so "/ping/" is not "/ping".
TEST(Router, MatchesFixedRoutesThenTheLongestWildcard) {
  Router router(false);
  router.Add("GET", "/ping", Named("ping"));
  router.Add("POST", "v1/search/suggestions", Named("suggest"));  // gets its leading "/"
  router.Add("GET", "/swagger/*", Named("swagger"));
  router.Any("*", Named("proxy"));
  struct Case {
    std::string method, target, want;
  } cases[] = {
      {"GET", "/ping", "ping /ping "},
      {"POST", "/ping", "proxy /* ping"},
      {"GET", "/ping/", "proxy /* ping/"},
      {"POST", "/v1/search/suggestions", "suggest /v1/search/suggestions "},
      {"PUT", "/v1/search/suggestions", "proxy /* v1/search/suggestions"},
      {"GET", "/swagger/index.html", "swagger /swagger/* index.html"},
      {"GET", "/swagger/", "swagger /swagger/* "},
      {"POST", "/swagger/x", "proxy /* swagger/x"},
      {"PROPFIND", "/any/thing?x=1", "proxy /* any/thing"},
      {"REPORT", "/", "proxy /* "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response r = RunRouter(router, MakeRequest(c.method, c.target));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.want);
  }
}

TEST(Router, UnknownMethodGets405ThroughTheChainAndUnknownPath404) {
  std::vector<std::string> log;
  Router router(false);
  router.Use(std::make_shared<Recorder>(log));
  router.Add("GET", "/only", Named("only"));
  Response r = RunRouter(router, MakeRequest("FOO", "/only"));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "{\"message\":\"Method Not Allowed\"}\n");
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  // The pattern is empty because no route was matched, and "failure" instead of "out" shows that
  // the 405 runs through the chain as an exception.
  EXPECT_EQ(log, (std::vector<std::string>{"in ", "failure"}));

  r = RunRouter(router, MakeRequest("GET", "/elsewhere"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"message\":\"Not Found\"}\n");

  Router withCatchAll(false);
  withCatchAll.Any("/*", Named("proxy"));
  // Even a catch-all added with Any takes just the methods the router knows, so FOO is refused,
  // while PROPFIND and REPORT were accepted above.
  EXPECT_EQ(RunRouter(withCatchAll, MakeRequest("FOO", "/x")).status, 405);
  EXPECT_EQ(RunRouter(withCatchAll, MakeRequest("get", "/x")).status, 405);  // methods are case-sensitive
}

TEST(Router, ChainRunsInOrderOfAppendingOutermostFirst) {
  std::vector<std::string> log;
  struct Tag final : Middleware {
    Tag(std::vector<std::string>& l, std::string n) : log(l), name(std::move(n)) {}
    boost::asio::awaitable<void> Handle(Context& c, Next next) const override {
      log.push_back(name + ">");
      co_await next();
      log.push_back("<" + name);
      (void)c;
    }
    std::vector<std::string>& log;
    std::string name;
  };
  Router router(false);
  router.Use(std::make_shared<Tag>(log, "a"));
  router.Use(std::make_shared<Tag>(log, "b"));
  router.Add("GET", "/h", [&log](Context& c) -> boost::asio::awaitable<void> {
    log.push_back("handler");
    c.NoContent(204);
    co_return;
  });
  EXPECT_EQ(RunRouter(router, MakeRequest("GET", "/h")).status, 204);
  // Each middleware wraps what was added after it, so the parts after co_await run in reverse
  // order.
  EXPECT_EQ(log, (std::vector<std::string>{"a>", "b>", "handler", "<b", "<a"}));
}

struct ErrorCase {
  std::string name;
  bool debug;
  std::string method;
  int wantStatus;
  std::string wantBody;
};

// An HttpError keeps its own status and message, and another exception becomes a 500 whose text
// stays out of the production answer. Debug mode adds that text under "error" and indents the
// JSON.
TEST(Router, CentralErrorHandlingAnswersFailures) {
  const ErrorCase cases[] = {
      {"plain failure, production", false, "GET", 500, R"({"message":"Internal Server Error"})"},
      {"plain failure, development", true, "GET", 500,
       "{\n  \"error\": \"backend down\",\n  \"message\": \"Internal Server Error\"\n}"},
      {"status failure, production", false, "POST", 418, R"({"message":"teapot"})"},
      {"status failure, development", true, "POST", 418,
       "{\n  \"error\": \"code=418, message=teapot\",\n  \"message\": \"teapot\"\n}"},
      {"HEAD gets no body", false, "HEAD", 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Router router(c.debug);
    router.Any("/*", [](Context& ctx) -> boost::asio::awaitable<void> {
      if (ctx.request().method == "POST") throw HttpError(418, "teapot");
      throw veil::Error("backend down");
      // Never reached, but it makes the lambda a coroutine, so the exception is raised while the
      // router awaits the handler and not when it is called.
      co_return;
    });
    Response r = RunRouter(router, MakeRequest(c.method, "/x"));
    EXPECT_EQ(r.status, c.wantStatus);
    // Written JSON ends with a newline; the answer to HEAD is entirely empty, without even that.
    EXPECT_EQ(r.body, c.wantBody.empty() ? "" : c.wantBody + "\n");
  }
}

TEST(Router, NothingIsWrittenOverAStartedAnswer) {
  Router router(true);
  router.Add("GET", "/x", [](Context& c) -> boost::asio::awaitable<void> {
    // From here on the answer counts as started, so the later failure changes neither the status
    // nor the body, even in debug mode.
    c.Blob(202, "text/plain", "partial");
    throw std::runtime_error("late failure");
    co_return;
  });
  Response r = RunRouter(router, MakeRequest("GET", "/x"));
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "partial");
}

TEST(Router, JSONAnswersIndentWithPrettyOrInDebugMode) {
  for (bool debug : {false, true}) {
    Router router(debug);
    router.Add("GET", "/j", [](Context& c) -> boost::asio::awaitable<void> {
      c.JSON(200, boost::json::parse(R"({"b":[1],"a":"<"})"));
      co_return;
    });
    // The keys come out sorted although the input has "b" first, and "<" is written as an escape.
    const std::string compact = "{\"a\":\"\\u003c\",\"b\":[1]}\n";
    const std::string indented = "{\n  \"a\": \"\\u003c\",\n  \"b\": [\n    1\n  ]\n}\n";
    EXPECT_EQ(RunRouter(router, MakeRequest("GET", "/j")).body, debug ? indented : compact);
    EXPECT_EQ(RunRouter(router, MakeRequest("GET", "/j?pretty")).body, indented);
    // The parameter only has to be present; its value is not looked at, so "no" indents as well.
    EXPECT_EQ(RunRouter(router, MakeRequest("GET", "/j?pretty=no")).body, indented);
    EXPECT_EQ(RunRouter(router, MakeRequest("GET", "/j")).headers.Get("Content-Type"), "application/json");
  }
}

// A star is accepted only at the end of a pattern; one inside it fails when the route is added,
// before a request is served.
TEST(Router, RejectsAStarInsideAPattern) { EXPECT_THROW(Router(false).Add("GET", "/a/*/b", Named("x")), veil::Error); }

struct PingCase {
  std::string nodeID;
  std::string target;
  int wantStatus;
  std::string wantBody;
};

// A missing parameter counts as an empty one, so a node without an id accepts a bare /ping and a
// node "n1" refuses it. With two values the first is compared, and letter case matters.
// /healthCheck ignores the parameter.
TEST(HealthCheck, PingComparesTheNodeIdAndHealthCheckAnswers204) {
  // The refusal is a JSON string, so the quotes and the closing newline belong to the body.
  const std::string mismatch = "\"service_node_id is not equal to executed one in this instance\"\n";
  const PingCase cases[] = {
      {"", "/ping", 204, ""},
      {"", "/ping?service_node_id=", 204, ""},
      {"", "/ping?service_node_id=n1", 400, mismatch},
      {"n1", "/ping?service_node_id=n1", 204, ""},
      {"n1", "/ping?service_node_id=n1&service_node_id=n2", 204, ""},
      {"n1", "/ping?service_node_id=N1", 400, mismatch},
      {"n1", "/ping", 400, mismatch},
      {"", "/healthCheck", 204, ""},
      {"n1", "/healthCheck?service_node_id=x", 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodeID + " " + c.target);
    Router router(false);
    AddHealthCheck(router, c.nodeID);
    Response r = RunRouter(router, MakeRequest("GET", c.target));
    EXPECT_EQ(r.status, c.wantStatus);
    EXPECT_EQ(r.body, c.wantBody);
  }
}

TEST(SecurityHeaders, EveryAnswerCarriesExactlyTheTwoHeaders) {
  Router router(false);
  router.Use(std::make_shared<SecurityHeaders>());
  AddHealthCheck(router, "");
  router.Add("GET", "/fail", [](Context&) -> boost::asio::awaitable<void> {
    throw HttpError(401, "no");
    co_return;
  });
  // These are a normal answer, a thrown HttpError and a path without a route; the headers must
  // also survive when the router writes the answer for a failure.
  for (std::string target : {"/healthCheck", "/fail", "/missing"}) {
    SCOPED_TRACE(target);
    Response r = RunRouter(router, MakeRequest("GET", target));
    EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.headers.Get("Content-Security-Policy"), "default-src 'self', frame-ancestors 'self'");
    EXPECT_FALSE(r.headers.Has("X-Frame-Options"));
    EXPECT_FALSE(r.headers.Has("X-XSS-Protection"));
    EXPECT_FALSE(r.headers.Has("Strict-Transport-Security"));
    EXPECT_FALSE(r.headers.Has("Referrer-Policy"));
  }
}

}  // namespace
}  // namespace veil::http
