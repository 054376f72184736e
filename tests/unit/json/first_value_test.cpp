#include "json/first_value.h"

#include <optional>
#include <string>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "common/error.h"
#include "json/parse_limits.h"
#include "json/writer.h"

namespace veil::json {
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
    const std::optional<boost::json::value> value = DecodeFirstValue(c.text);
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
  for (const std::size_t depth : {std::size_t{32}, std::size_t{33}, kMaxNesting}) {
    const std::optional<boost::json::value> value = DecodeFirstValue(nested(depth));
    ASSERT_TRUE(value.has_value()) << depth;
    EXPECT_EQ(Write(*value), nested(depth) + "\n") << depth;  // the encoder ends with a line feed
  }
  EXPECT_THROW(DecodeFirstValue(nested(kMaxNesting + 1)), Error);
}

TEST(DecodeFirstValue, NumbersBeyondTheRangeOfADoubleAreRefused) {
  const std::string fourHundredDigits = "1" + std::string(400, '0');
  for (const std::string& beyond : {std::string("1e400"), std::string("-1e400"),
                                    std::string(R"({"a":[1,{"b":1E+999}]})"), "[" + fourHundredDigits + "]",
                                    std::string(R"({"a":1.8e308})")}) {
    EXPECT_THROW(DecodeFirstValue(beyond), Error) << beyond;
  }
  // Within the range, and numbers too small for a double, which read as zero.
  const struct {
    std::string text;
    double expected;
  } within[] = {{"1.7976931348623157e308", 1.7976931348623157e308},
                {"-1e308", -1e308},
                {"18446744073709551616", 18446744073709551616.0},
                {"1e-400", 0.0}};
  for (const auto& c : within) {
    const std::optional<boost::json::value> value = DecodeFirstValue(c.text);
    ASSERT_TRUE(value && value->is_number()) << c.text;
    EXPECT_EQ(value->to_number<double>(), c.expected) << c.text;
  }
}

TEST(DecodeFirstValue, UnpairedSurrogateEscapesReadAsTheReplacementCharacter) {
  struct Case {
    std::string text;
    std::string expected;  // the decoded text of "a"
  };
  const Case cases[] = {
      {R"({"a":"\ud83d"})", "\uFFFD"},                       // a high half alone, as a cut string ends
      {R"({"a":"x\udE00y"})", "x\uFFFDy"},                   // a low half alone
      {R"({"a":"\ud83d\ud83d\ude00"})", "\uFFFD\U0001F600"},  // a lone half, then a pair
      {R"({"a":"\ud83dA\u0041"})", "\uFFFDAA"},              // a high half before a plain escape
      {R"({"a":"\\ud83d", "b":"\ud800"})", "\\ud83d"},        // an escaped backslash, then letters
      {R"({"a":"\ud83d\ude00"})", "\U0001F600"},              // a pair: no second reading
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<boost::json::value> value = DecodeFirstValue(c.text);
    ASSERT_TRUE(value && value->is_object());
    EXPECT_EQ(value->at("a").as_string(), c.expected);
  }
  EXPECT_EQ(DecodeFirstValue(R"({"a":"\\ud83d", "b":"\ud800"})")->at("b").as_string(), "\uFFFD");
  // Still no JSON: a broken escape, or a lone half in a text that is broken besides.
  for (const std::string broken : {R"({"a":"\ud83"})", R"({"a":"\ud800",})", R"({"a":"\ud800\x"})"}) {
    EXPECT_THROW(DecodeFirstValue(broken), Error) << broken;
  }
}

}  // namespace
}  // namespace veil::json
