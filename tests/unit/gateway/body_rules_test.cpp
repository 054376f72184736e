/*
 * Checks that a JSON value decoded into a request's memory goes on allocating from that memory
 * when members are replaced, added or appended to after decoding.
 */
#include "gateway/body_rules.h"

#include <optional>
#include <string>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "json/first_value.h"
#include "json/writer.h"

namespace veil::gateway {
namespace {

TEST(DecodeFirstValue, EditsStayInTheRequestMemoryBeyondItsFirstBlock) {
  RequestJsonMemory memory;
  std::optional<boost::json::value> value = veil::json::DecodeFirstValue(R"({"name":"x","list":[1,2]})", memory.Storage());
  ASSERT_TRUE(value && value->is_object());
  boost::json::object& object = value->get_object();
  object["name"] = std::string(5000, 'n');  // beyond the first block
  object["added"] = "y";
  object["list"].as_array().emplace_back(3);
  // Equal storage pointers mean one shared memory resource; the new member takes its container's
  // resource, not the default one.
  EXPECT_EQ(object.storage(), memory.Storage());
  EXPECT_EQ(object["added"].storage(), memory.Storage());
  EXPECT_EQ(boost::json::serialize(*value),
            R"({"name":")" + std::string(5000, 'n') + R"(","list":[1,2,3],"added":"y"})");
}

}  // namespace
}  // namespace veil::gateway
