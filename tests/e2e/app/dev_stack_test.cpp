// The README's run command: the whole development stack with its scripted session.
// It uses the stack's fixed ports (8443, 9090, 8081, 8200, 50051, 50061), so it fails
// while another development stack runs on this machine, and runs with no other test
// beside it: the last two lie in the range other tests' sockets take their ports from.
#include <string>

#include <gtest/gtest.h>

#include "process.h"

namespace {

TEST(DevStack, DemoRunsAgainstTheWholeStack) {
  const std::string script = std::string(VEIL_SOURCE_DIR) + "/scripts/dev";
  const auto outcome = veil::testing::RunProcess(
      {"/usr/bin/env", std::string("VEIL_BUILD_DIR=") + VEIL_BINARY_DIR, "bash", script, "--demo-only"});
  ASSERT_EQ(outcome.status, 0) << outcome.out << "\n" << outcome.err;
  const std::string& out = outcome.out;
  // Every step printed what it shows: plain text through the gateway, ciphertext at rest,
  // search and suggestions, media keys over gRPC, the metrics line, and veilctl.
  for (const char* expected : {
           "Veilgate development stack is up.",
           "\"name\": \"Лекции по физике\"",
           "\"channels\": [",
           "\"records\": [",
           "\"suggestions\": [",
           "\"source_enc_key\":\"media-key-42\"",
           "echo_requests_total{code=\"200\",host=\"localhost:8443\",method=\"POST\",url=\"/v2/channels/search\"} 1",
           "decrypted: Лекции по физике",
           "demo finished",
       }) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
  // The database row of step 2 holds no plain text.
  const auto stored = out.find("== 2.");
  const auto next = out.find("== 3.");
  ASSERT_NE(stored, std::string::npos);
  ASSERT_NE(next, std::string::npos);
  const std::string row = out.substr(stored, next - stored);
  EXPECT_EQ(row.find("Лекции"), std::string::npos) << row;
  EXPECT_EQ(row.find("Механика"), std::string::npos) << row;
}

}  // namespace
