/*
 * Exact-text tests for the JSON writer: each builds a Boost value directly or by parsing, passes
 * it to Write and compares the whole output, byte for byte. Compact covers the default options,
 * while indent and exactIntegers are passed to Write directly. The expected texts fix number
 * formatting, string escaping, member order and layout, so a change to any of these in the writer
 * shows up here. The tests share no state and can run in any order.
 */
#include "json/writer.h"

#include <cmath>
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace veil::json {
namespace {

// Write's closing line feed is kept, which is why expectations built from bare texts add "\n".
std::string Compact(const boost::json::value& v) { return Write(v); }

// Numbers take the form ECMAScript gives their double. Plain digits run from 1e-6 up to just below
// 1e21, and an exponent is used beyond either border, with a plus sign when positive. The integer
// 9007199254740993 is 2^53 + 1, which no double holds, so it rounds to the even neighbour ending
// in 992. Infinity and NaN have no JSON form and become null.
TEST(JsonWriter, Numbers) {
  // Expected texts computed with node (ECMAScript Number-to-String):
  //   node -e 'for (const v of [0, -0, 100, 0.1, 0.1 + 0.2, 1e21, ...]) console.log(String(v))'
  const struct {
    // The Boost value keeps the kind it was built from: 100 is stored as an integer and 100.0 as a
    // double, yet both must come out as "100".
    boost::json::value value;
    std::string want;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {100, "100"},
      {100.0, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {-2.5e-8, "-2.5e-8"},
      {123456789012345680000.0, "123456789012345680000"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123.456, "123.456"},
      {1.0 / 3, "0.3333333333333333"},
      {12345678.9, "12345678.9"},
      {std::int64_t{9007199254740993}, "9007199254740992"},
      // Integers written without the shortest-digits search, up to 2^53 either way.
      {std::int64_t{9007199254740992}, "9007199254740992"},
      {std::int64_t{-9007199254740992}, "-9007199254740992"},
      {std::uint64_t{9007199254740992}, "9007199254740992"},
      {std::uint64_t{9007199254740993}, "9007199254740992"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740994.0, "9007199254740994"},
      {-123456789.0, "-123456789"},
      {1e15, "1000000000000000"},
      {-1e16, "-10000000000000000"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854776000"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709552000"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compact(c.value), c.want + "\n") << c.want;
  }
  EXPECT_EQ(FormatNumber(1e21), "1e+21");
  // Parsed integers of every width are written through their double value.
  EXPECT_EQ(Compact(boost::json::parse("[9007199254740993,18446744073709551615,-9223372036854775808]")),
            "[9007199254740992,18446744073709552000,-9223372036854776000]\n");
  // The gateway's own records keep theirs digit for digit.
  const boost::json::value record = {std::int64_t{9007199254740993}, std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                                     std::int64_t{30}, 0.5};
  // The option changes integers alone; the double 0.5 reads the same either way. Without it the
  // largest signed value would go through 2^63 and end in 6000 instead of 5807.
  EXPECT_EQ(Write(record, {.exactIntegers = true}),
            "[9007199254740993,9223372036854775807,-9223372036854775808,18446744073709551615,30,0.5]\n");
}

TEST(JsonWriter, Strings) {
  using namespace std::string_literals;
  // The s suffix keeps the zero byte in the "other controls" text; as a plain literal it would end
  // the string. U+2027 stands next to the escaped U+2028 and shares its first two bytes, so it
  // shows that the third byte is checked too.
  const struct {
    std::string name, text, want;
  } cases[] = {
      {"plain", "hello", R"("hello")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"html characters", "<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"named controls", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other controls", "\x01\x08\x0c\x1f"s + "\0"s, R"("\u0001\u0008\u000c\u001f\u0000")"},
      {"delete kept", "\x7f", "\"\x7f\""},
      {"slash kept", "a/b", R"("a/b")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"valid multi-byte kept", "Ёлка 木 🎄 \u2027", "\"Ёлка 木 🎄 \u2027\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"invalid lead byte", "a\xffz", R"("a\ufffdz")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"truncated sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"truncated at the end", "ok\xf0\x9f\x8e", R"("ok\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"highest code point kept", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
  };
  for (const auto& c : cases) {
    // The text goes straight into a Boost string because the parser would refuse the ill-formed
    // rows before they reached the writer.
    EXPECT_EQ(Compact(boost::json::string(c.text)), c.want + "\n") << c.name;
  }
}

// Long texts are scanned several bytes at a time; every kind of byte that needs care is
// found wherever it stands.
TEST(JsonWriter, SpecialBytesAreFoundAtEveryPositionOfLongTexts) {
  // The delete byte, the space and the two-byte letter must come back unchanged, which catches a
  // scan that stops at a byte and then escapes it needlessly.
  const struct {
    std::string raw, written;
  } specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
      {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}, {"\n", "\\n"}, {"\x7f", "\x7f"}, {" ", " "},
      {"\xc3\xa9", "\xc3\xa9"}, {"\x80", "\\ufffd"}, {"\xe2\x80\xa8", "\\u2028"},
  };
  for (const auto& special : specials) {
    // Prefixes of 0 to 71 bytes put the special byte at every offset of a scanning step of up to
    // 64 bytes, and past its end.
    for (std::size_t before = 0; before < 72; ++before) {
      // With 0 the special byte is the last of the text; the other lengths leave tails of
      // different sizes behind it.
      for (const std::size_t after : {0u, 3u, 11u, 29u}) {
        const std::string text = std::string(before, 'a') + special.raw + std::string(after, 'z');
        const std::string want =
            "\"" + std::string(before, 'a') + special.written + std::string(after, 'z') + "\"\n";
        ASSERT_EQ(Compact(boost::json::string(text)), want) << special.written << " after " << before << ", " << after;
      }
    }
  }
}

// Texts written several times longer than they are, in documents large enough that the
// writer's buffer grows while they are written.
TEST(JsonWriter, TextsMadeOfEscapesOnly) {
  for (const std::size_t count : {1, 255, 4096, 70000}) {
    // Each "<" grows from one byte to six, and each pair of a bad byte and a line feed from two
    // bytes to eight. At 70000 the first text alone takes 420000 bytes.
    std::string invalidAndLineFeeds, want = "[\"";
    for (std::size_t i = 0; i < count; ++i) want += "\\u003c";
    want += "\",\"";
    for (std::size_t i = 0; i < count; ++i) {
      invalidAndLineFeeds += "\xff\n";
      want += "\\ufffd\\n";
    }
    want += "\"]\n";
    const boost::json::array document{boost::json::string(std::string(count, '<')),
                                      boost::json::string(invalidAndLineFeeds)};
    EXPECT_EQ(Compact(document), want) << count;
  }
}

// Boost keeps members in insertion order, so the sorted output is the writer's work, in the nested
// object as well. Bytes compare as unsigned: 0xD0, which starts the last name, would be negative
// as a signed char and sort first. A name that begins another comes before it, as "a" before "ab".
TEST(JsonWriter, OrdersMembersByBytes) {
  boost::json::object object;
  object["b"] = 1;
  object["a"] = boost::json::object{{"z", 1}, {"y", 2}};
  object["B"] = true;
  object["\xd0\x81"] = 3;  // Ё sorts after every ASCII name
  object["ab"] = nullptr;
  object[""] = "empty";
  EXPECT_EQ(Compact(object), "{\"\":\"empty\",\"B\":true,\"a\":{\"y\":2,\"z\":1},\"ab\":null,\"b\":1,\"Ё\":3}\n");
  // Names are escaped like any text.
  EXPECT_EQ(Compact(boost::json::object{{"<k>", 1}}), "{\"\\u003ck\\u003e\":1}\n");
}

TEST(JsonWriter, Layout) {
  const boost::json::value document =
      boost::json::parse(R"({"list":[1,"two",{"c":null,"b":[]}],"empty":{},"flag":false})");
  EXPECT_EQ(Write(document), R"({"empty":{},"flag":false,"list":[1,"two",{"b":[],"c":null}]})" "\n");
  // Indenting adds two spaces per level and one space after each colon. Empty containers stay
  // closed on one line, and members are sorted as in the compact form.
  EXPECT_EQ(Write(document, {.indent = true}),
            "{\n"
            "  \"empty\": {},\n"
            "  \"flag\": false,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\",\n"
            "    {\n"
            "      \"b\": [],\n"
            "      \"c\": null\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Scalars and empty containers look alike in both layouts; a single element is enough to open an
  // array over several lines.
  const struct {
    boost::json::value value;
    std::string compact, indented;
  } scalars[] = {
      {nullptr, "null\n", "null\n"},
      {true, "true\n", "true\n"},
      {boost::json::array{}, "[]\n", "[]\n"},
      {boost::json::object{}, "{}\n", "{}\n"},
      {boost::json::array{1}, "[1]\n", "[\n  1\n]\n"},
  };
  for (const auto& c : scalars) {
    EXPECT_EQ(Write(c.value), c.compact);
    EXPECT_EQ(Write(c.value, {.indent = true}), c.indented);
  }
}

}  // namespace
}  // namespace veil::json
