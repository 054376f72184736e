/*
 * Checks the header list: fields keep their order and spelling, names are compared without regard
 * to letter case, and a name may occur more than once.
 */
#include "http/headers.h"

#include <gtest/gtest.h>

namespace veil::http {
namespace {

TEST(Headers, LookupIgnoresLetterCase) {
  Headers h;
  h.Add("Content-Type", "application/json");
  h.Add("X-Forwarded-For", "1.1.1.1");
  h.Add("x-forwarded-for", "2.2.2.2");
  EXPECT_EQ(h.Get("content-type"), "application/json");
  EXPECT_EQ(h.Get("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(h.Get("X-Forwarded-For"), "1.1.1.1");
  EXPECT_EQ(h.Values("X-FORWARDED-FOR"), (std::vector<std::string_view>{"1.1.1.1", "2.2.2.2"}));
  EXPECT_TRUE(h.Has("content-TYPE"));
  EXPECT_FALSE(h.Has("Content"));
  EXPECT_EQ(h.Get("Missing"), "");
}

TEST(Headers, SetReplacesEveryFieldOfTheNameAndDelRemovesThem) {
  Headers h;
  h.Add("Vary", "Origin");
  h.Add("A", "1");
  h.Add("vary", "Accept");
  // Set puts the new field, with its new spelling, in the place of the first match and removes the
  // later "vary", so "A" stays second.
  h.Set("VARY", "Cookie");
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[0], (Headers::Field{"VARY", "Cookie"}));
  EXPECT_EQ(h.Fields()[1], (Headers::Field{"A", "1"}));
  h.Set("B", "2");
  EXPECT_EQ(h.Fields().back(), (Headers::Field{"B", "2"}));
  h.Del("vary");
  EXPECT_FALSE(h.Has("Vary"));
  // VARY, A and B were held; without VARY two remain.
  EXPECT_EQ(h.Fields().size(), 2u);
}

}  // namespace
}  // namespace veil::http
