// The gateway process when its peers fail: the backend going away and coming back, and
// a video API whose HTTP side answers too slowly.
#include <chrono>
#include <functional>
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

grpc::Status ForwardedCall(GatewayStack& stack) {
  auto stub = api_video::Api::NewStub(stack.MediaChannel());
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  api_video::GetChannelRequest request;
  request.set_channel_id("c-1");
  api_video::GetChannelResponse response;
  return stub->GetChannel(&context, request, &response);
}

TEST(GatewayFaults, BackendDownAnswersAtOnceAndServingResumesWhenItReturns) {
  GatewayStack stack;
  stack.Start();
  ASSERT_TRUE(stack.WaitUntilServing());
  api_video::GetChannelResponse channel;
  channel.set_channel_id("c-1");
  stack.backend().store().PutChannel(channel);
  ASSERT_EQ(stack.Https("POST", "/v1/notes", R"({"n":1})").status, 200);
  ASSERT_TRUE(ForwardedCall(stack).ok());

  stack.StopBackend();
  // Without the token service no caller is identified; the answer comes, it does not hang.
  const HttpAnswer refused = stack.Https("POST", "/v1/notes", R"({"n":2})");
  EXPECT_EQ(refused.error, "");
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(ForwardedCall(stack).error_code(), grpc::StatusCode::UNAVAILABLE);

  stack.StartBackend();
  stack.backend().store().PutChannel(channel);
  EXPECT_TRUE(Eventually([&] { return stack.Https("POST", "/v1/notes", R"({"n":3})").status == 200; }));
  EXPECT_TRUE(Eventually([&] { return ForwardedCall(stack).ok(); }));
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
