#include "json/first_value.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <system_error>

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

// The double of a number's text as written: correctly rounded, whatever the text.
double ReadBack(const std::string& text) {
  double read = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), read);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
  return read;
}

TEST(DecodeFirstValue, NumbersReadAsTheNearestDoubleAndWriteBackUnchanged) {
  // Texts the parser's own reading puts one unit in the last place off.
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"984255.0469342145", "984255.0469342145"},
      {"7111511492086.2541", "7111511492086.254"},
      {"56.728e-165", "5.6728e-164"},
      {"-984255.0469342145", "-984255.0469342145"},
      {"[1,984255.0469342145,2]", "[1,984255.0469342145,2]"},
      // Borders: the smallest double, a number rounding down to zero, the largest double.
      {"4.9406564584124654e-324", "5e-324"},
      {"2.4703282292062327e-324", "0"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    const std::optional<boost::json::value> value = DecodeFirstValue(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(Write(*value), c.written + "\n") << c.text;
  }

  // Doubles of every magnitude, written in their shortest form (as other writers send
  // them), come back as the same double, bit for bit.
  std::mt19937_64 random(7);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, d);
    const std::string number(text, written.ptr);
    const std::optional<boost::json::value> value = DecodeFirstValue(number);
    ASSERT_TRUE(value && value->is_number()) << number;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value->to_number<double>()), std::bit_cast<std::uint64_t>(d)) << number;
    std::string rewritten = Write(*value);
    rewritten.pop_back();  // the line feed
    ASSERT_EQ(std::bit_cast<std::uint64_t>(ReadBack(rewritten)), std::bit_cast<std::uint64_t>(d))
        << number << " written as " << rewritten;
    ++checked;
  }
  EXPECT_GT(checked, 19000);
}

}  // namespace
}  // namespace veil::json
