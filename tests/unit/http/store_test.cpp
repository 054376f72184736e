#include "http/store.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veil::http {
namespace {

TEST(Store, KeepsOneTypedValueForEachKey) {
  Store store;
  EXPECT_FALSE(store.Has("UserID"));
  EXPECT_EQ(store.Get<std::string>("UserID"), nullptr);

  store.Set("AccessToken", std::string("token-1"));
  store.Set("UserID", std::string("user-1"));
  store.Set("Count", 3);
  // More values than the room made at first: the earlier ones stay where they can be found.
  for (int i = 0; i < 6; ++i) store.Set("extra-" + std::to_string(i), i);
  store.Set("UserID", std::string("user-2"));  // replaced, not added

  ASSERT_NE(store.Get<std::string>("AccessToken"), nullptr);
  EXPECT_EQ(*store.Get<std::string>("AccessToken"), "token-1");
  ASSERT_NE(store.Get<std::string>("UserID"), nullptr);
  EXPECT_EQ(*store.Get<std::string>("UserID"), "user-2");
  ASSERT_NE(store.Get<int>("Count"), nullptr);
  EXPECT_EQ(*store.Get<int>("Count"), 3);
  ASSERT_NE(store.Get<int>("extra-5"), nullptr);
  EXPECT_EQ(*store.Get<int>("extra-5"), 5);

  EXPECT_EQ(store.Get<int>("UserID"), nullptr);  // held, but not as that type
  EXPECT_TRUE(store.Has("UserID"));
  EXPECT_FALSE(store.Has("userid"));  // keys are compared exactly
}

}  // namespace
}  // namespace veil::http
