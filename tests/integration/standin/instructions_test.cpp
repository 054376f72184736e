// The instruction set the stand-in publishes: every route that carries names and
// descriptions is covered by exactly one key, ids are captured where the gateway
// needs them, and the rules are the ones its routes expect.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "gateway_instructions.h"

namespace veil::standin {
namespace {

// Serves both as the id in the request paths and as the value the capture group must yield.
constexpr const char* kId = "0b6c7f0e-8a2d-4c1e-9f3a-5d2e1c0b9a87";

// One route and what its instruction must hold: encrypt is compared with the request fields,
// decrypt with the response fields. An empty capturedId means the path pattern captures nothing.
struct Expected {
  std::string request;  // "METHOD path" as the gateway matches it
  std::vector<std::string> encrypt;
  std::vector<std::string> decrypt;
  bool searchVector;
  std::string model;
  std::string capturedId;
};

// Copies the repeated field into a vector so that it can be compared with the expected lists,
// order included.
std::vector<std::string> List(const google::protobuf::RepeatedPtrField<std::string>& items) {
  return {items.begin(), items.end()};
}

TEST(GatewayInstructions, EachRouteHasOneMatchingInstruction) {
  const std::vector<std::string> plain = {"name", "description"};
  const std::vector<std::string> record = {"name", "description", "channel.name", "channel.description"};
  const Expected cases[] = {
      {"POST /v1/channels", plain, plain, true, "", ""},
      {std::string("PATCH /v1/channels/") + kId, plain, plain, true, "channel", kId},
      {std::string("GET /v1/channels/") + kId, {}, plain, false, "", kId},
      {"GET /v1/channels", {}, {"channels[].name", "channels[].description"}, false, "", ""},
      {"POST /v1/records", plain, record, true, "", ""},
      {std::string("PATCH /v1/records/") + kId, plain, record, true, "record", kId},
      {std::string("GET /v1/records/") + kId, {}, record, false, "", kId},
      {"GET /v1/records",
       {},
       {"records[].name", "records[].description", "records[].channel.name", "records[].channel.description"},
       false,
       "",
       ""},
  };

  const auto set = VideoApiGatewayInstructions();
  // An instruction added to the set without a case here fails on this count.
  EXPECT_EQ(set.instructions_size(), static_cast<int>(std::size(cases)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const api_video::Instruction* found = nullptr;
    std::string foundKey;
    // The scan goes on after a hit, because a second matching key is exactly what the test must
    // detect.
    for (const auto& [key, instruction] : set.instructions()) {
      RE2 pattern(key);
      ASSERT_TRUE(pattern.ok()) << key;
      // PartialMatch does not anchor, so the keys must do it themselves. An open-ended pattern for
      // GET /v1/channels would also match GET /v1/channels/ followed by an id, and that request
      // would have two hits.
      if (RE2::PartialMatch(c.request, pattern)) {
        EXPECT_EQ(found, nullptr) << "also matched by " << foundKey << " and " << key;
        // Points into set, which stays alive and unchanged for the whole test.
        found = &instruction;
        foundKey = key;
      }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(List(found->request()), c.encrypt);
    EXPECT_EQ(List(found->response()), c.decrypt);
    EXPECT_EQ(found->has_ts_vector(), c.searchVector);
    if (c.searchVector) {
      EXPECT_EQ(found->ts_vector().model(), c.model);
      EXPECT_EQ(List(found->ts_vector().fields()), plain);
      // Stops the test if the rule is absent, since the at() calls below need the key to exist.
      ASSERT_EQ(found->validate().count("name"), 1u);
      EXPECT_EQ(found->validate().at("name").min(), 1);
      EXPECT_EQ(found->validate().at("name").max(), 100);
    } else {
      EXPECT_TRUE(found->validate().empty());
    }

    // The gateway takes the piece after the blank as the path pattern and reads the
    // object id from its first capture group.
    const std::string pathPattern = foundKey.substr(foundKey.find(' ') + 1);
    // Cuts the request at the same blank as the key: "GET /v1/channels" leaves "/v1/channels".
    const std::string path = c.request.substr(c.request.find(' ') + 1);
    RE2 pathRe(pathPattern);
    ASSERT_TRUE(pathRe.ok());
    std::string captured;
    // RE2 reports no match when asked for more groups than the pattern has, so patterns without
    // one skip the match and captured stays empty, as those cases expect.
    if (pathRe.NumberOfCapturingGroups() > 0) {
      ASSERT_TRUE(RE2::PartialMatch(path, pathRe, &captured));
    }
    EXPECT_EQ(captured, c.capturedId);
  }
}

TEST(GatewayInstructions, OtherRoutesAreNotCovered) {
  const auto set = VideoApiGatewayInstructions();
  // Besides other routes and another method, these are near misses: "/x/y" fails if the id group
  // may span a slash, "channelsX" if the end is left open, and "XGET" if the start is.
  for (const char* request : {"POST /v2/channels/search", "POST /v1/search/suggestions", "DELETE /v1/channels",
                              "GET /v1/channels/x/y", "GET /v1/channelsX", "XGET /v1/channels"}) {
    SCOPED_TRACE(request);
    for (const auto& [key, instruction] : set.instructions()) {
      EXPECT_FALSE(RE2::PartialMatch(request, RE2(key))) << key;
    }
  }
}

}  // namespace
}  // namespace veil::standin
