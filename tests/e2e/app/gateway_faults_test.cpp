// The gateway process when its peers fail: the backend going away and coming back, and
// a video API whose HTTP side answers too slowly, breaks off mid-answer or never answers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_stack.h"
#include "orvo_video_api/api.grpc.pb.h"

namespace veil::e2e {
namespace {

bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// The gateway's own error body for a failed exchange with the video API.
constexpr const char* kInternalError = "{\"code\":500,\"message\":\"Внутренняя ошибка сервера\"}\n";

// Log lines of the gateway holding every one of `parts`.
std::vector<std::string> LogLinesWith(GatewayStack& stack, const std::vector<std::string>& parts) {
  std::vector<std::string> found;
  std::istringstream log(stack.process().Err());
  for (std::string line; std::getline(log, line);) {
    bool all = true;
    for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

// `count` normal requests at once, so that the pools and connections the gateway keeps
// under that load exist before its resources are measured.
void WarmUp(GatewayStack& stack, int count) {
  std::vector<std::thread> clients;
  std::vector<long> statuses(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    clients.emplace_back([&stack, &statuses, i] {
      statuses[static_cast<std::size_t>(i)] = stack.Https("GET", "/v1/warm-up/" + std::to_string(i)).status;
    });
  }
  for (auto& client : clients) client.join();
  for (long status : statuses) ASSERT_EQ(status, 200);
}

// Polls until the gateway holds no more open files and threads than `before`.
::testing::AssertionResult ReturnsTo(const GatewayStack& stack, const ProcessUsage& before) {
  ProcessUsage now;
  if (Eventually([&] {
        now = stack.Usage();
        return now.openFiles >= 0 && now.openFiles <= before.openFiles && now.threads <= before.threads;
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "open files " << now.openFiles << " (before " << before.openFiles
                                       << "), threads " << now.threads << " (before " << before.threads
                                       << "); more: " << GrowthSince(before, now);
}


TEST(GatewayFaults, BackendDownAnswersAtOnceAndServingResumesWhenItReturns) {
  GatewayStack stack;
  stack.Start();
  ASSERT_TRUE(stack.WaitUntilServing());
  api_video::GetChannelResponse channel;
  channel.set_channel_id("c-1");
  stack.backend().store().PutChannel(channel);
  ASSERT_EQ(stack.Https("POST", "/v1/notes", R"({"n":1})").status, 200);
  ASSERT_TRUE(stack.ForwardedCall().ok());

  stack.StopBackend();
  // Without the token service no caller is identified; the answer comes, it does not hang.
  const HttpAnswer refused = stack.Https("POST", "/v1/notes", R"({"n":2})");
  EXPECT_EQ(refused.error, "");
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(stack.ForwardedCall().error_code(), grpc::StatusCode::UNAVAILABLE);

  stack.StartBackend();
  stack.backend().store().PutChannel(channel);
  EXPECT_TRUE(Eventually([&] { return stack.Https("POST", "/v1/notes", R"({"n":3})").status == 200; }));
  EXPECT_TRUE(Eventually([&] { return stack.ForwardedCall().ok(); }));
  EXPECT_TRUE(stack.process().Running());
}

TEST(GatewayFaults, SlowVideoApiAnswerEndsAtTheRequestTimeoutWith500) {
  GatewayStack stack;
  StackOptions options;
  options.requestTimeout = "500ms";  // the stand-in holds "/slow" requests for 2 s
  stack.Start(options);
  ASSERT_TRUE(stack.WaitUntilServing());
  const HttpAnswer slow = stack.Https("GET", "/slow/report");
  EXPECT_EQ(slow.error, "");
  EXPECT_EQ(slow.status, 500) << slow.body;
  // The gateway goes on serving other requests.
  EXPECT_EQ(stack.Https("GET", "/v1/fast").status, 200);
  EXPECT_TRUE(stack.process().Running());
}

TEST(GatewayFaults, VideoApiBreakingOffMidAnswerGives500AndLeavesNoConnectionBehind) {
  GatewayStack stack;
  StackOptions options;
  options.requestTimeout = "25s";  // a hang would end here, logged as a time-out, before the client gives up
  stack.Start(options);
  ASSERT_TRUE(stack.WaitUntilServing());
  WarmUp(stack, 4);
  const ProcessUsage before = stack.Usage();
  ASSERT_GT(before.openFiles, 0);

  constexpr int kRounds = 3;  // a connection kept per break would show as several files
  for (int round = 0; round < kRounds; ++round) {
    for (const BrokenVideoAnswer& broken : BrokenVideoAnswers()) {
      const HttpAnswer answer = stack.Https("GET", "/broken/" + broken.name + "?round=" + std::to_string(round));
      EXPECT_EQ(answer.error, "") << broken.what;
      EXPECT_EQ(answer.status, 500) << broken.what;
      EXPECT_EQ(answer.body, kInternalError) << broken.what;
      const HttpAnswer next = stack.Https("GET", "/v1/after/" + broken.name);
      EXPECT_EQ(next.status, 200) << "after " << broken.what << ": " << next.body;
      EXPECT_EQ(next.body, R"({"echo":"/v1/after/)" + broken.name + "\"}\n");
    }
  }
  // Every failure was noticed at the broken answer itself, not at the time limit.
  for (const BrokenVideoAnswer& broken : BrokenVideoAnswers()) {
    const auto failures = LogLinesWith(stack, {"http request error", "/broken/" + broken.name + "?"});
    EXPECT_EQ(failures.size(), static_cast<std::size_t>(kRounds)) << broken.what;
    for (const auto& line : failures) EXPECT_EQ(line.find("timed out"), std::string::npos) << line;
  }
  EXPECT_GE(stack.videoHttp().RawAnswers(), static_cast<int>(kRounds * BrokenVideoAnswers().size()));
  // The gateway closed its end of every broken connection and holds no more than before.
  EXPECT_TRUE(Eventually([&] { return stack.videoHttp().RawAnswersOpen() == 0; }))
      << stack.videoHttp().RawAnswersOpen() << " broken connections still open";
  EXPECT_TRUE(ReturnsTo(stack, before));
  EXPECT_TRUE(stack.process().Running());
}

TEST(GatewayFaults, SilentVideoApiCallsInParallelEndAtTheTimeLimitAndReleaseEverything) {
  GatewayStack stack;
  StackOptions options;
  options.requestTimeout = "1s";
  stack.Start(options);
  ASSERT_TRUE(stack.WaitUntilServing());
  constexpr int kParallel = 8;
  WarmUp(stack, kParallel);
  const ProcessUsage before = stack.Usage();
  ASSERT_GT(before.threads, 0);

  std::vector<HttpAnswer> answers(kParallel);
  std::vector<std::thread> clients;
  for (int i = 0; i < kParallel; ++i) {
    clients.emplace_back([&stack, &answers, i] {
      answers[static_cast<std::size_t>(i)] = stack.Https("GET", "/silent/" + std::to_string(i));
    });
  }
  for (auto& client : clients) client.join();
  for (const HttpAnswer& answer : answers) {
    EXPECT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, kInternalError);
  }
  // The time limit ended each of them.
  const auto failures = LogLinesWith(stack, {"http request error", "/silent/", "timed out"});
  EXPECT_EQ(failures.size(), static_cast<std::size_t>(kParallel)) << stack.process().Err();
  EXPECT_EQ(stack.videoHttp().RawAnswers(), kParallel);
  EXPECT_TRUE(Eventually([&] { return stack.videoHttp().RawAnswersOpen() == 0; }))
      << stack.videoHttp().RawAnswersOpen() << " silent connections still open";
  EXPECT_TRUE(ReturnsTo(stack, before));
  EXPECT_EQ(stack.Https("GET", "/v1/fast").status, 200);
  EXPECT_TRUE(stack.process().Running());
}

TEST(GatewayFaults, ClientLeavingMidRequestCancelsTheVideoApiRequest) {
  GatewayStack stack;
  StackOptions options;
  options.requestTimeout = "5m";  // far beyond the wait below: only the client's leaving can end these
  stack.Start(options);
  ASSERT_TRUE(stack.WaitUntilServing());
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    const int before = stack.videoHttp().RawAnswers();
    const HttpAnswer answer = stack.HttpsAbandoned(
        "/silent/leave", [&] { return stack.videoHttp().RawAnswers() > before; }, http2);
    EXPECT_NE(answer.error, "") << "the client was meant to leave before any answer";
    // The gateway drops its request to the video API once the client is gone.
    EXPECT_TRUE(Eventually([&] { return stack.videoHttp().RawAnswersOpen() == 0; }))
        << stack.videoHttp().RawAnswersOpen() << " video API connections still open";
  }
  EXPECT_EQ(stack.Https("GET", "/v1/after-leaving").status, 200);
  EXPECT_TRUE(stack.process().Running());
  // Nothing failed: a client leaving is not logged as an error of the request.
  EXPECT_TRUE(LogLinesWith(stack, {"\"level\":\"error\"", "http request error"}).empty());
}

TEST(GatewayFaults, ClientLeavingDuringTheTokenLookUpCancelsIt) {
  GatewayStack stack;
  stack.Start();
  ASSERT_TRUE(stack.WaitUntilServing());
  standin::CallLog& log = stack.backend().log();
  log.SetDelay(std::chrono::seconds(3));  // every answer of the video API held back
  for (const bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    const int before = log.Calls("GetUserIDByToken");
    const HttpAnswer answer =
        stack.HttpsAbandoned("/v1/leave", [&] { return log.Calls("GetUserIDByToken") > before; }, http2);
    EXPECT_NE(answer.error, "") << "the client was meant to leave before any answer";
  }
  // By the time each held-back answer was due, the gateway had called the look-up off.
  EXPECT_TRUE(Eventually([&] { return log.CancelledByCaller("GetUserIDByToken") == 2; }))
      << log.CancelledByCaller("GetUserIDByToken") << " of 2 look-ups cancelled";
  log.SetDelay(std::chrono::milliseconds(0));
  EXPECT_EQ(stack.Https("GET", "/v1/after-leaving").status, 200);
  EXPECT_TRUE(stack.process().Running());
}

TEST(GatewayHostileInput, MalformedBodiesUnderAnInstructionAreRefusedAndServingGoesOn) {
  GatewayStack stack;
  stack.Start();
  ASSERT_TRUE(stack.WaitUntilServing());
  std::string manyNames = R"({"name":[)";
  for (int i = 0; i < 10000; ++i) manyNames += (i ? ",\"n\"" : "\"n\"");
  manyNames += "]}";
  struct Case {
    std::string what;
    std::string body;
    long status;
  };
  const std::vector<Case> cases = {
      {"nesting far deeper than any document", std::string(100000, '['), 500},
      {"an array where a text is required, 10,000 long", manyNames, 500},
      {"a document that is no object", "[1,2,3]", 500},
      {"text that is not UTF-8", "{\"name\":\"\xff\xfe\"}", 500},
      {"a name longer than its rule allows", R"({"name":")" + std::string(300, 'x') + R"("})", 400},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = stack.Https("POST", "/v1/channels", c.body);
    EXPECT_EQ(answer.error, "") << c.what;
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_NE(answer.body.find("\"code\""), std::string::npos) << c.what << ": " << answer.body;
  }
  EXPECT_EQ(stack.Https("GET", "/ping").status, 204);
  EXPECT_TRUE(stack.process().Running());
}

}  // namespace
}  // namespace veil::e2e
