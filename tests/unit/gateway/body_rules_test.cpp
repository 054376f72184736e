#include "gateway/body_rules.h"

#include <optional>
#include <string>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "json/parse_limits.h"
#include "json/writer.h"

namespace veil::gateway {
namespace {

TEST(DecodeFirstValue, FirstValueOnlyNothingForBlankTextErrorForBrokenText) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;  // serialized; nullopt: no value
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" \n\t\r ", std::nullopt},
      {R"({"a":1,"b":[true,null,"x"]})", R"({"a":1,"b":[true,null,"x"]})"},
      {R"(  {"a":"ё"} {"ignored":1})", R"({"a":"ё"})"},
      {"null", "null"},
      {std::string(30, '[') + std::string(30, ']'), std::string(30, '[') + std::string(30, ']')},
  };
  for (const Case& c : cases) {
    RequestJsonMemory memory;
    const std::optional<boost::json::value> value = DecodeFirstValue(c.text, memory.Storage());
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.text;
    if (value) {
      EXPECT_EQ(boost::json::serialize(*value), *c.expected) << c.text;
    }
  }
  // White space JSON does not allow (form feed, vertical tab, no-break and ideographic
  // spaces) makes the text no JSON.
  for (const std::string broken : {R"({"a":)", "{]", R"({"a" 1})", "\f{\"a\":1}", "\v", "\u00a0{\"a\":1}",
                                   "\u3000{}"}) {
    EXPECT_THROW(DecodeFirstValue(broken), Error) << broken;
  }
}

TEST(DecodeFirstValue, DeepValidTextsAreReadAndWrittenUpToTheNestingLimit) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (const std::size_t depth : {std::size_t{32}, std::size_t{33}, veil::json::kMaxNesting}) {
    const std::optional<boost::json::value> value = DecodeFirstValue(nested(depth));
    ASSERT_TRUE(value.has_value()) << depth;
    EXPECT_EQ(veil::json::Write(*value), nested(depth) + "\n") << depth;  // the encoder ends with a line feed
  }
  EXPECT_THROW(DecodeFirstValue(nested(veil::json::kMaxNesting + 1)), Error);
}

TEST(DecodeFirstValue, EditsStayInTheRequestMemoryBeyondItsFirstBlock) {
  RequestJsonMemory memory;
  std::optional<boost::json::value> value = DecodeFirstValue(R"({"name":"x","list":[1,2]})", memory.Storage());
  ASSERT_TRUE(value && value->is_object());
  boost::json::object& object = value->get_object();
  object["name"] = std::string(5000, 'n');  // beyond the first block
  object["added"] = "y";
  object["list"].as_array().emplace_back(3);
  EXPECT_EQ(object.storage(), memory.Storage());
  EXPECT_EQ(object["added"].storage(), memory.Storage());
  EXPECT_EQ(boost::json::serialize(*value),
            R"({"name":")" + std::string(5000, 'n') + R"(","list":[1,2,3],"added":"y"})");
}

}  // namespace
}  // namespace veil::gateway
