#include "json/from_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/first_value.h"
#include "json/writer.h"

namespace veil::json {
namespace {

// What the parse-and-write path gives for a text.
std::string ThroughValues(std::string_view text) { return Write(*DecodeFirstValue(text)); }

TEST(JsonFromText, WritesWhatTheParsedValueWouldBe) {
  const char* const texts[] = {
      // Layout and member order.
      R"({"source":"veil","items":[{"id":1,"title":"Lecture 1","views":1001},{"title":"b","id":2}]})",
      " \n\t{ \"b\" : [ 1 , 2 ] ,\r\n \"a\" : { } , \"c\" : [ ] } \n",
      R"({"b":1,"B":2,"a":3,"ab":4,"":5,"é":6,"z":7})",
      // Names ordered by their bytes as unsigned values, the first byte alike or not.
      R"({"é":1,"z":2})",
      R"({"z":1,"é":2})",
      R"({"ab":1,"aa":2})",
      // Names alike in their first eight bytes or more, or the start of one another.
      R"({"description_b":1,"description":2,"description_a":3,"descriptio":4,"déscription":5,"descr":6})",
      R"({"abcdefghé":1,"abcdefghz":2,"abcdefgh":3,"abcdefg":4})",
      R"({"outer":{"z":{"y":{"x":[{"w":1,"v":2}]}},"a":0}})",
      // Texts already in the written form, whole or in parts, and near misses.
      R"({"a":[1,{"b":true,"c":null}],"d":"x","e":{}})",
      R"({"z":{"a":1,"b":2},"a":[{"x":1},{"y":"<"},{"n":1.50}]})",
      R"([{"a":1} ,{"b":2},{"c":{"d": 1}}])",
      R"({"a":{"b":1,"c":2},"b":{"c":1,"b":2}})",
      R"({"":1,"A":2,"a":3,"ab":4,"b":5})",
      // Literals and top-level values other than objects.
      R"([true,false,null])",
      "null",
      R"("a text")",
      "-12",
      // Numbers: written as they stand, or re-read as the parser reads them.
      R"([0,-1,123456789012345,-123456789012345])",
      R"([-0,0.0,1.50,1e2,1E+2,2.5e-8,1e21,1e-7,0.1,123456789012345678,1234567890123456789012345])",
      R"([18446744073709551615,-9223372036854775808,9007199254740993,3.141592653589793238])",
      // Long mantissas, and numbers Boost's own reading puts one unit in the last place off
      // (by what follows them in the text, too).
      R"([11.123456789012018920,2789011010])",
      R"([11.123456789012018920])",
      "11.123456789012018920",
      R"({"extra":984255.0469342145,"total":7111511492086.2541,"tiny":56.728e-165})",
      // Texts: HTML-sensitive bytes, line separators and other UTF-8 written as the writer does.
      R"({"html":"<b>&amp;</b>","plain":"abc"})",
      "{\"ls\":\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\",\"utf8\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\"}",
      R"({"<key>":"&","a&b":"x"})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::optional<std::string> written = WriteFromText(text);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, ThroughValues(text));
  }
}

TEST(JsonFromText, LeavesToTheParserWhatItDoesNotWriteItself) {
  const struct {
    std::string text;
    TopLevel expected;
  } cases[] = {
      // Escapes and names given twice (the parser decodes them and keeps the last name).
      {R"({"a":"line\nbreak"})", TopLevel::anyValue},
      {R"({"a\u0062":1})", TopLevel::anyValue},
      {R"({"a":1,"b":2,"a":3})", TopLevel::anyValue},
      {R"({"a":1,"a":2})", TopLevel::anyValue},
      {R"({"description":1,"title":2,"description":3})", TopLevel::anyValue},
      {R"([{"a":{"b":1,"b":2}}])", TopLevel::anyValue},
      // Not JSON, or not all of it.
      {"", TopLevel::anyValue},
      {"   ", TopLevel::anyValue},
      {R"({"a":1)", TopLevel::anyValue},
      {R"({"a":1,})", TopLevel::anyValue},
      {R"([1,2,])", TopLevel::anyValue},
      {R"({"a" 1})", TopLevel::anyValue},
      {R"({a:1})", TopLevel::anyValue},
      {R"({"a":01})", TopLevel::anyValue},
      {R"({"a":1.})", TopLevel::anyValue},
      {R"({"a":-})", TopLevel::anyValue},
      {R"({"a":1e})", TopLevel::anyValue},
      {R"({"a":tru})", TopLevel::anyValue},
      {R"({"a":1} {"b":2})", TopLevel::anyValue},
      {R"({"a":1}x)", TopLevel::anyValue},
      {"{\"a\":\"tab\there\"}", TopLevel::anyValue},
      {"{\"a\":\"\xC3\"}", TopLevel::anyValue},
      {"{\"a\":\"\xED\xA0\x80\"}", TopLevel::anyValue},
      {std::string("{\"a\":\"nul\0\"}", 11), TopLevel::anyValue},
      {"\xEF\xBB\xBF{}", TopLevel::anyValue},
      // Numbers beyond the range of a double, which the parser's caller refuses.
      {"[1e400]", TopLevel::anyValue},
      {R"({"a":-1E+999})", TopLevel::object},
      {"[1" + std::string(400, '0') + "]", TopLevel::anyValue},
      // Deep nesting.
      {std::string(17, '[') + std::string(17, ']'), TopLevel::anyValue},
      // Not an object where one is expected.
      {"[1]", TopLevel::object},
      {"null", TopLevel::object},
      {" 1", TopLevel::object},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WriteFromText(c.text, c.expected), std::nullopt);
  }
  EXPECT_TRUE(WriteFromText(std::string(16, '[') + std::string(16, ']')).has_value());
  EXPECT_EQ(WriteFromText(R"( {"a":[1]} )", TopLevel::object), "{\"a\":[1]}\n");
}

// Marks every text it changes; declines "keep" (a change that fails). Writes into `out`
// piece by piece, as a cipher does, so that a text lying in `out` would be lost.
bool Mark(std::string_view text, std::string& out) {
  if (text == "keep") return false;
  out.clear();
  out += '<';
  out += text;
  out += '>';
  return true;
}

TEST(JsonFromText, ChangesTopLevelMembers) {
  const struct {
    std::string name, text;
    std::vector<std::string> names;
    std::optional<std::string> want;
  } cases[] = {
      {"texts changed, in the writer's order and escaping", R"({"z":"a","b":"x","n":1})", {"b", "z"},
       "{\"b\":\"\\u003cx\\u003e\",\"n\":1,\"z\":\"\\u003ca\\u003e\"}\n"},
      {"only top-level members", R"({"a":{"a":"x"},"b":["x"]})", {"a", "b"}, "{\"a\":{\"a\":\"x\"},\"b\":[\"x\"]}\n"},
      {"other kinds and missing names", R"({"a":1,"b":null,"c":true})", {"a", "b", "c", "d"},
       "{\"a\":1,\"b\":null,\"c\":true}\n"},
      {"a name twice is changed twice", R"({"a":"x"})", {"a", "a"}, "{\"a\":\"\\u003c\\u003cx\\u003e\\u003e\"}\n"},
      {"a declined text stays", R"({"a":"keep","b":"x"})", {"a"}, "{\"a\":\"keep\",\"b\":\"x\"}\n"},
      {"an object already in the written form is still changed", R"({"a":"x","b":1})", {"a"},
       "{\"a\":\"\\u003cx\\u003e\",\"b\":1}\n"},
      {"text with bytes the writer escapes", R"({"a":"<&>"})", {"a"},
       "{\"a\":\"\\u003c\\u003c\\u0026\\u003e\\u003e\"}\n"},
      {"not an object", R"(["a"])", {"a"}, "[\"a\"]\n"},
      {"a name given twice is left to the parser", R"({"a":"x","a":"y"})", {"a"}, std::nullopt},
      {"an escape is left to the parser", R"({"a":"x\ty"})", {"a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const MemberChanges changes{c.names, [&calls](std::string_view text, std::string& out) {
                                  ++calls;
                                  return Mark(text, out);
                                }};
    EXPECT_EQ(WriteFromText(c.text, TopLevel::anyValue, changes), c.want);
    // Escapes and names given twice are found before any member is changed: such answers
    // are changed by the parser's path alone.
    if (!c.want) {
      EXPECT_EQ(calls, 0);
    }
  }
}

TEST(JsonFromText, SetsAMemberBeforeTheChanges) {
  const struct {
    std::string name, text;
    std::vector<std::string> names;
    std::string want;
  } cases[] = {
      {"added between", R"({"z":2,"b":1})", {}, "{\"b\":1,\"m\":\"v\\u003c\",\"z\":2}\n"},
      {"added first", R"({"z":2,"n":1})", {}, "{\"m\":\"v\\u003c\",\"n\":1,\"z\":2}\n"},
      {"added last", R"({"a":1,"b":{"m":1}})", {}, "{\"a\":1,\"b\":{\"m\":1},\"m\":\"v\\u003c\"}\n"},
      {"added to an empty object", "{}", {}, "{\"m\":\"v\\u003c\"}\n"},
      {"added to an object already in the written form", R"({"a":1})", {}, "{\"a\":1,\"m\":\"v\\u003c\"}\n"},
      {"in place of a text", R"({"m":"old","a":1})", {}, "{\"a\":1,\"m\":\"v\\u003c\"}\n"},
      {"in place of another kind", R"({"m":[1,{"x":2}],"n":3})", {}, "{\"m\":\"v\\u003c\",\"n\":3}\n"},
      {"then changed with the others", R"({"a":"x","m":"old"})", {"m", "a"},
       "{\"a\":\"\\u003cx\\u003e\",\"m\":\"\\u003cv\\u003c\\u003e\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemberChanges changes{c.names, Mark, MemberChanges::Member{"m", "v<"}};
    EXPECT_EQ(WriteFromText(c.text, TopLevel::object, changes), c.want);
    const std::optional<ScannedText> scanned = ScannedText::Read(c.text, TopLevel::object);
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(scanned->Write(changes), c.want);
  }
  // A member replaced holding a number the parser rejects: the text is still left to it.
  const MemberChanges changes{{}, Mark, MemberChanges::Member{"m", "v"}};
  EXPECT_EQ(WriteFromText(R"({"m":[1,2.5e-8678909551616],"n":1})", TopLevel::object, changes), std::nullopt);
  EXPECT_EQ(WriteFromText(R"({"m":[1,2.5e-86],"n":1})", TopLevel::object, changes), "{\"m\":\"v\",\"n\":1}\n");
}

TEST(JsonFromText, ScannedTextGivesTopLevelMemberTexts) {
  const std::string text = R"( {"a":"x","b":1,"c":"<y>","d":{"a":"z"},"e":"","c":"last"} )";
  const std::optional<ScannedText> scanned = ScannedText::Read(text, TopLevel::object);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->MemberText("a"), "x");
  EXPECT_EQ(scanned->MemberText("c"), "last");  // the parser keeps the last of a name given twice
  EXPECT_EQ(scanned->MemberText("e"), "");
  for (const char* name : {"b", "d", "missing", ""}) EXPECT_EQ(scanned->MemberText(name), std::nullopt) << name;
  // Written, it leaves the name given twice to the parser, as WriteFromText does.
  EXPECT_EQ(scanned->Write({}), std::nullopt);

  const std::optional<ScannedText> array = ScannedText::Read(R"(["a"])", TopLevel::anyValue);
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->MemberText("a"), std::nullopt);
  EXPECT_EQ(array->Write({}), "[\"a\"]\n");
  for (const char* given : {R"(["a"])", R"({"a":"x\ty"})", R"({"a":1)", ""}) {
    EXPECT_FALSE(ScannedText::Read(given, TopLevel::object).has_value()) << given;
  }
}

TEST(JsonFromText, LongTextsAndManyMembers) {
  // Long texts cross the scanner's sixteen-byte steps and end in a partial one, with a
  // byte to escape at each offset.
  for (std::size_t at = 0; at < 100; ++at) {
    std::string value(100, 'x');
    value[at] = '&';
    const std::string text = R"({"v":")" + value + R"("})";
    SCOPED_TRACE(at);
    EXPECT_EQ(WriteFromText(text), ThroughValues(text));
  }
  // More members than the writer keeps on its stack, in reverse order.
  std::string text = "{";
  for (int i = 99; i >= 0; --i) text += (i == 99 ? "" : ",") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
  text += "}";
  EXPECT_EQ(WriteFromText(text), ThroughValues(text));
}

TEST(JsonFromText, RewrittenNumbersAreTheSameDoubles) {
  // Doubles of every magnitude in their shortest form, as other writers send them, in
  // texts where each is followed by more of the text.
  std::mt19937_64 random(11);
  for (int batch = 0; batch < 40; ++batch) {
    std::vector<double> sent;
    std::string text = R"({"n":[)";
    while (sent.size() < 100) {
      const double d = std::bit_cast<double>(random());
      if (!std::isfinite(d)) continue;
      char number[64];
      text.append(number, std::to_chars(number, number + sizeof number, d).ptr).push_back(',');
      sent.push_back(d);
    }
    text.back() = ']';
    text += R"(,"z":"tail"})";
    const std::optional<std::string> written = WriteFromText(text);
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(*written, ThroughValues(text));
    const std::optional<boost::json::value> back = DecodeFirstValue(*written);
    const boost::json::array& read = back->at("n").as_array();
    ASSERT_EQ(read.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(read[i].to_number<double>()), std::bit_cast<std::uint64_t>(sent[i]))
          << "batch " << batch << ", number " << i;
    }
  }
}

}  // namespace
}  // namespace veil::json
