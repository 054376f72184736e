/*
 * Runs the field walker over a table of documents, path lists and wanted results, with a marker
 * function that wraps a text in angle brackets so that an applied change shows in the output.
 * ModifyFields edits the parsed object in place, and the result is compared as a parsed value, so
 * spacing plays no part. Rows whose paths all satisfy NamesRootMember go a second time through
 * json::WriteFromText, which works from the raw text, and the two outputs must agree. The
 * remaining tests fix which paths count as root members and how modifyField applies a single path.
 */
#include "encryption/json_fields.h"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "json/from_text.h"
#include "json/writer.h"

namespace veil::encryption {
namespace {

// Marks every text it changes; declines the text "keep" (a failing transformation).
std::optional<std::string> Mark(std::string_view text) {
  // An empty optional tells the walker to leave this text as it is and carry on, so "keep" in an
  // array does not stop the elements after it from being marked.
  if (text == "keep") return std::nullopt;
  return "<" + std::string(text) + ">";
}

// Mark as the writer of texts takes a change: into a buffer of its own.
bool MarkInto(std::string_view text, std::string& out) {
  // The buffer is written only on success; for "keep" it stays as the caller passed it and the
  // result is false.
  std::optional<std::string> marked = Mark(text);
  if (marked) out = std::move(*marked);
  // Moving the string out leaves the optional engaged, so this still returns true after the move
  // above.
  return marked.has_value();
}

// A "[]" in a segment walks the elements of an array, and the walk ends at the first number,
// boolean, null or nested array while earlier changes stay: items[].t over [{"t":"x"},7,{"t":"y"}]
// marks x and never reaches y. An object that lacks the member, or holds another kind there, does
// not end it. Text elements are marked even when segments remain in the path.
TEST(JsonFields, WalkRules) {
  const struct {
    std::string name, document;
    // Applied in order to the same document, so a repeated path sees the earlier result: {"a","a"}
    // turns x into <x> and then <<x>>.
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {"top-level text only", R"({"name":"x","n":5})", {"name", "n", "missing"}, R"({"name":"<x>","n":5})"},
      {"nested member", R"({"a":{"b":"x"}})", {"a.b"}, R"({"a":{"b":"<x>"}})"},
      {"path past a text", R"({"a":{"b":"x"}})", {"a.b.c"}, R"({"a":{"b":"x"}})"},
      {"deep member", R"({"a":{"b":{"c":"x","d":"y"}}})", {"a.b.c"}, R"({"a":{"b":{"c":"<x>","d":"y"}}})"},
      {"intermediate not an object", R"({"a":["x"],"b":"y"})", {"a.b"}, R"({"a":["x"],"b":"y"})"},
      {"member of another kind", R"({"a":true,"b":null,"c":1.5,"d":{"e":1}})", {"a", "b", "c", "d"},
       R"({"a":true,"b":null,"c":1.5,"d":{"e":1}})"},
      {"text array", R"({"tags":["x","y"]})", {"tags[]"}, R"({"tags":["<x>","<y>"]})"},
      {"objects in array", R"({"items":[{"t":"x"},{"t":"y","u":"z"}]})", {"items[].t"},
       R"({"items":[{"t":"<x>"},{"t":"<y>","u":"z"}]})"},
      {"stop at a number", R"({"items":[{"t":"x"},7,{"t":"y"}]})", {"items[].t"},
       R"({"items":[{"t":"<x>"},7,{"t":"y"}]})"},
      {"stop at null", R"({"items":[null,{"t":"y"}]})", {"items[].t"}, R"({"items":[null,{"t":"y"}]})"},
      {"stop at a nested array", R"({"items":["x",["y"],"z"]})", {"items[]"}, R"({"items":["<x>",["y"],"z"]})"},
      {"stop at a boolean", R"({"items":[false,"x"]})", {"items[]"}, R"({"items":[false,"x"]})"},
      {"text elements whatever follows", R"({"items":["x",{"t":"y"}]})", {"items[].t"},
       R"({"items":["<x>",{"t":"<y>"}]})"},
      {"text elements with two segments after", R"({"items":["x",{"b":{"c":"y"}}]})", {"items[].b.c"},
       R"({"items":["<x>",{"b":{"c":"<y>"}}]})"},
      {"member missing or not text in an element", R"({"items":[{"u":"x"},{"t":3},{"t":"y"}]})", {"items[].t"},
       R"({"items":[{"u":"x"},{"t":3},{"t":"<y>"}]})"},
      {"array inside array", R"({"items":[{"sub":[{"t":"x"}]},{"sub":[{"t":"y"},"z"]}]})", {"items[].sub[].t"},
       R"({"items":[{"sub":[{"t":"<x>"}]},{"sub":[{"t":"<y>"},"<z>"]}]})"},
      {"not an array", R"({"items":{"t":"x"}})", {"items[].t"}, R"({"items":{"t":"x"}})"},
      {"index is part of the name", R"({"items":[{"t":"x"}]})", {"items[7].t"}, R"({"items":[{"t":"x"}]})"},
      {"indexed name exists", R"({"items[7]":{"t":"x"}})", {"items[7].t"}, R"({"items[7]":{"t":"<x>"}})"},
      {"text after the marker ignored", R"({"items":["x"]})", {"items[]junk"}, R"({"items":["<x>"]})"},
      {"array inside an object", R"({"x":{"a":[{"b":"y"}]}})", {"x.a[].b"}, R"({"x":{"a":[{"b":"<y>"}]}})"},
      {"last array segment: objects get the empty-name member", R"({"a":[{"":"x","b":"y"},"z"]})", {"a[]"},
       R"({"a":[{"":"<x>","b":"y"},"<z>"]})"},
      {"marker alone names the empty member", R"({"":["x"],"a":["y"]})", {"[]"}, R"({"":["<x>"],"a":["y"]})"},
      {"empty path names the empty member", R"({"":"x","a":"y"})", {""}, R"({"":"<x>","a":"y"})"},
      {"trailing dot names the empty member", R"({"a":{"":"x","b":"y"}})", {"a."}, R"({"a":{"":"<x>","b":"y"}})"},
      {"one segment after an array is taken literally", R"({"a":[{"b[]":"x","b":["y"]}]})", {"a[].b[]"},
       R"({"a":[{"b[]":"<x>","b":["y"]}]})"},
      {"paths are independent", R"({"a":{"b":"x"},"c":"y"})", {"a.missing", "c"}, R"({"a":{"b":"x"},"c":"<y>"})"},
      {"a path twice is applied twice", R"({"a":"x"})", {"a", "a"}, R"({"a":"<<x>>"})"},
      {"declined text left, walk goes on", R"({"items":["keep","x"],"a":"keep"})", {"items[]", "a"},
       R"({"items":["keep","<x>"],"a":"keep"})"},
      {"no paths", R"({"a":"x"})", {}, R"({"a":"x"})"},
  };
  for (const auto& c : cases) {
    boost::json::object document = boost::json::parse(c.document).as_object();
    boost::json::object& result = ModifyFields(document, c.paths, Mark);
    // Comparing addresses proves that the caller's own object comes back, not a changed copy.
    EXPECT_EQ(&result, &document) << c.name;
    // Equality of Boost.JSON objects ignores the order of members, so this checks names and values
    // only.
    EXPECT_EQ(boost::json::value(document), boost::json::parse(c.want))
        << c.name << ": got " << boost::json::serialize(document);
    // Paths that name root members are changed the same way on the way through the text.
    if (std::all_of(c.paths.begin(), c.paths.end(), [](const std::string& p) { return NamesRootMember(p); })) {
      // An empty path list satisfies all_of, so the "no paths" row is checked here as well.
      EXPECT_EQ(json::WriteFromText(c.document, json::TopLevel::object, {c.paths, MarkInto}), json::Write(document))
          << c.name;
    }
  }
}

// A dot or a "[]" anywhere makes a path more than a root name, even at its very end as in "a." and
// "items[]". An index such as [7] is plain text, and the empty path names the member with the
// empty key.
TEST(JsonFields, NamesRootMember) {
  for (const char* path : {"name", "", "items[7]x", "a b"}) EXPECT_TRUE(NamesRootMember(path)) << path;
  for (const char* path : {"a.b", "a.", ".", "items[]", "[]", "items[].t"}) EXPECT_FALSE(NamesRootMember(path)) << path;
}

TEST(JsonFields, ModifyFieldWalksOnePath) {
  boost::json::object document = boost::json::parse(R"({"a":"x","b":"y"})").as_object();
  modifyField(document, "b", Mark);
  EXPECT_EQ(boost::json::value(document), boost::json::parse(R"({"a":"x","b":"<y>"})"));
}

}  // namespace
}  // namespace veil::encryption
