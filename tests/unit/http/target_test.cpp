/*
 * Checks how a request target is split into a path and a query, and how a query is read into name
 * and value pairs. Escapes are decoded in the path while the query is handed on as written,
 * because QueryParams::Parse does its own decoding. A malformed escape in the path refuses the
 * whole target, but in a query it costs just the pair it stands in.
 */
#include "http/target.h"

#include <gtest/gtest.h>

namespace veil::http {
namespace {

struct TargetCase {
  std::string target;
  bool ok;
  std::string path;
  std::string rawQuery;
};

TEST(ParseTarget, SplitsAndDecodesThePath) {
  const TargetCase cases[] = {
      {"/", true, "/", ""},
      {"/v2/channels/search", true, "/v2/channels/search", ""},
      {"/a%20b/c?x=1&y=%41", true, "/a b/c", "x=1&y=%41"},
      {"/a+b", true, "/a+b", ""},  // "+" is a blank only in queries
      {"/p?", true, "/p", ""},
      {"/p?q=1?2", true, "/p", "q=1?2"},
      {"http://host:8080/x/y?z=1", true, "/x/y", "z=1"},
      {"http://host", true, "/", ""},
      {"/bad%zz", false, "", ""},
      {"/v1/items#x", false, "", ""},  // a fragment, which no client sends
      {"/v1/items?x=1#y", false, "", ""},
      {"/v1/items%23x", true, "/v1/items#x", ""},  // an escaped "#" is part of the path
      {"/bad%4", false, "", ""},
      {"", false, "", ""},
      {"host:443", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto parsed = ParseTarget(c.target);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->rawQuery, c.rawQuery);
  }
}

TEST(QueryParams, ParsesLikeHtmlForms) {
  auto q = QueryParams::Parse("a=1&b=x+y&a=2&c&d=%C3%A9&bad=%zz&semi=1;2&&e=");
  EXPECT_EQ(q.Get("a"), "1");
  EXPECT_EQ(q.Values("a"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(q.Get("b"), "x y");
  EXPECT_TRUE(q.Has("c"));
  EXPECT_EQ(q.Get("c"), "");
  EXPECT_EQ(q.Get("d"), "\xC3\xA9");
  EXPECT_FALSE(q.Has("bad"));
  EXPECT_FALSE(q.Has("semi"));
  EXPECT_TRUE(q.Has("e"));
  EXPECT_FALSE(q.Has("A"));  // names match exactly
  // Six pairs remain: a twice, b, c, d and e. The empty piece between the two ampersands adds
  // none, and bad and semi are dropped.
  EXPECT_EQ(q.All().size(), 6u);
}

}  // namespace
}  // namespace veil::http
