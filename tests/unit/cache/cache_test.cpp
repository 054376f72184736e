/*
 * Exercises the in-memory cache through its public handle: storing, expiring, deleting, reporting
 * evictions and cleaning in the background. A store is built with New(default lifetime, cleaner
 * interval); with an interval of 0ns nothing sweeps it, so expired items stay until the test
 * itself removes them. SetExpired plants such leftovers, and Evicted records what the eviction
 * callback receives. The cases that turn the cleaner on poll with Eventually, because removal and
 * callback then happen on another thread.
 */
#include "cache/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"

namespace veil::cache {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Polls `condition` every millisecond for at most ~100 ms.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more look after the last sleep, so a condition that came true during that sleep still
  // counts.
  return condition();
}

// An expiration that has passed by the time the next read runs.
constexpr auto kAlmostNow = 1ns;

// Stores with a 1 ns lifetime and polls, since the clock may not have moved past that instant when
// Set returns. ASSERT_TRUE leaves only this helper, which must return void for it; the calling
// test goes on after a failure.
void SetExpired(const Cache& c, const std::string& key, int value) {
  c.Set(key, value, kAlmostNow);
  ASSERT_TRUE(Eventually([&] { return c.Get(key) == nullptr; }));
}

// The callback made by Recorder captures this, so the object must outlive every call of it. The
// mutex guards calls, because the cleaner may append from its own thread.
struct Evicted {
  std::mutex mu;
  std::vector<std::pair<std::string, int>> calls;
  EvictionCallback Recorder() {
    return [this](const std::string& key, const Value& value) {
      std::lock_guard lock(mu);
      // any_cast throws for another stored type, so this recorder suits only stores whose evicted
      // values are int.
      calls.emplace_back(key, std::any_cast<int>(*value));
    };
  }
};

TEST(CacheTest, SetGetAndOverwrite) {
  const Cache c = New(5min, 0ns);
  EXPECT_EQ(c.Get("k"), nullptr);
  c.Set("k", 1, DefaultExpiration);
  c.Set("k", std::string("two"), NoExpiration);
  // A null result here must end the test, as the next line dereferences what Get returns.
  ASSERT_NE(c.Get("k"), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*c.Get("k")), "two");
  EXPECT_EQ(c.GetAs<std::string>("k"), "two");
  EXPECT_EQ(c.GetAs<int>("k"), std::nullopt);  // wrong type reads as absent
  EXPECT_EQ(c.ItemCount(), 1u);
}

TEST(CacheTest, ExpirationArguments) {
  struct Case {
    std::string name;
    std::chrono::nanoseconds storeDefault;
    std::chrono::nanoseconds expiration;
    std::optional<std::chrono::nanoseconds> expectedLifetime;  // empty: never expires
  };
  const Case cases[] = {
      {"0 takes the store default", 5min, DefaultExpiration, 5min},
      {"explicit duration", 5min, 90s, 90s},
      {"-1 never expires", 5min, NoExpiration, std::nullopt},
      {"any negative never expires", 5min, -42s, std::nullopt},
      {"store default 0 means never", 0ns, DefaultExpiration, std::nullopt},
  };
  for (const auto& tc : cases) {
    const Cache c = New(tc.storeDefault, 0ns);
    // The expiry is worked out during Set, so it must lie between before + lifetime and after +
    // lifetime. Taking both times avoids a guessed tolerance.
    const auto before = Clock::now();
    c.Set("k", 7, tc.expiration);
    const auto after = Clock::now();
    const ValueWithExpiration got = c.GetWithExpiration("k");
    ASSERT_NE(got.value, nullptr) << tc.name;
    EXPECT_EQ(std::any_cast<int>(*got.value), 7) << tc.name;
    // An item that never expires shows up in two ways: no expiration from GetWithExpiration, and a
    // raw Expiration of 0 in the Items snapshot.
    if (!tc.expectedLifetime) {
      EXPECT_FALSE(got.expiration.has_value()) << tc.name;
      EXPECT_EQ(c.Items().at("k").Expiration, 0) << tc.name;
      continue;
    }
    ASSERT_TRUE(got.expiration.has_value()) << tc.name;
    EXPECT_GE(*got.expiration, before + *tc.expectedLifetime) << tc.name;
    EXPECT_LE(*got.expiration, after + *tc.expectedLifetime) << tc.name;
  }
}

// SetDefault follows the same rule as Set with DefaultExpiration: a store default of 0 means the
// item never expires, and 5min puts the expiry at least five minutes after the call.
TEST(CacheTest, SetDefaultUsesTheStoreDefault) {
  const Cache never = New(0ns, 0ns);
  never.SetDefault("k", 1);
  EXPECT_FALSE(never.GetWithExpiration("k").expiration.has_value());

  const Cache fiveMinutes = New(5min, 0ns);
  const auto before = Clock::now();
  fiveMinutes.SetDefault("k", 1);
  const auto expiry = fiveMinutes.GetWithExpiration("k").expiration;
  ASSERT_TRUE(expiry.has_value());
  EXPECT_GE(*expiry, before + 5min);
}

TEST(CacheTest, ExpiredItemsReadAsAbsentButStayCounted) {
  const Cache c = New(0ns, 0ns);
  c.Set("live", 1, NoExpiration);
  SetExpired(c, "gone", 2);
  EXPECT_EQ(c.GetWithExpiration("gone").value, nullptr);
  EXPECT_FALSE(c.Items().contains("gone"));
  EXPECT_TRUE(c.Items().contains("live"));
  // ItemCount does not look at expiration, while Get and Items do: "gone" is hidden from reads yet
  // still counted until DeleteExpired runs and the count drops to 1.
  EXPECT_EQ(c.ItemCount(), 2u);
  EXPECT_FALSE(c.Items().at("live").Expired());

  c.DeleteExpired();
  EXPECT_EQ(c.ItemCount(), 1u);
  EXPECT_NE(c.Get("live"), nullptr);
}

TEST(CacheTest, AddSucceedsOnlyWithoutALiveItem) {
  const Cache c = New(0ns, 0ns);
  c.Add("k", 1, NoExpiration);
  try {
    c.Add("k", 2, NoExpiration);
    FAIL() << "second Add must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Item k already exists");
  }
  // The failed Add must leave the first value in place.
  EXPECT_EQ(c.GetAs<int>("k"), 1);

  SetExpired(c, "old", 3);
  c.Add("old", 4, NoExpiration);  // an expired item counts as absent
  EXPECT_EQ(c.GetAs<int>("old"), 4);
}

TEST(CacheTest, ReplaceSucceedsOnlyOverALiveItem) {
  const Cache c = New(0ns, 0ns);
  try {
    c.Replace("missing", 1, NoExpiration);
    FAIL() << "Replace of a missing key must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Item missing doesn't exist");
  }
  // A failed Replace must not create the key.
  EXPECT_EQ(c.ItemCount(), 0u);

  SetExpired(c, "old", 1);
  // The expired item still sits in the store, but Replace treats it as missing and does not bring
  // it back to life.
  EXPECT_THROW(c.Replace("old", 2, NoExpiration), Error);
  EXPECT_EQ(c.Get("old"), nullptr);

  c.Set("k", 1, NoExpiration);
  c.Replace("k", 2, NoExpiration);
  EXPECT_EQ(c.GetAs<int>("k"), 2);
}

TEST(CacheTest, DeleteCallsTheCallbackOnlyForPresentKeys) {
  const Cache c = New(0ns, 0ns);
  Evicted evicted;
  c.OnEvicted(evicted.Recorder());
  c.Delete("missing");
  EXPECT_TRUE(evicted.calls.empty());

  c.Set("live", 1, NoExpiration);
  SetExpired(c, "expired", 2);
  c.Delete("expired");  // expired, but still present: the callback gets its value
  c.Delete("live");
  // The calls arrive in the order of the Delete calls, so the list is compared unsorted.
  EXPECT_EQ(evicted.calls, (std::vector<std::pair<std::string, int>>{{"expired", 2}, {"live", 1}}));
  EXPECT_EQ(c.ItemCount(), 0u);

  c.OnEvicted(nullptr);  // cleared: removal still works, nothing is called
  c.Set("x", 3, NoExpiration);
  c.Delete("x");
  EXPECT_EQ(evicted.calls.size(), 2u);
  EXPECT_EQ(c.ItemCount(), 0u);
}

TEST(CacheTest, DeleteExpiredRemovesOnlyExpiredItemsAndReportsEach) {
  const Cache c = New(0ns, 0ns);
  Evicted evicted;
  c.OnEvicted(evicted.Recorder());
  c.Set("keep", 0, NoExpiration);
  SetExpired(c, "a", 1);
  SetExpired(c, "b", 2);
  c.DeleteExpired();
  EXPECT_EQ(c.ItemCount(), 1u);
  ASSERT_EQ(evicted.calls.size(), 2u);
  // The test relies on no order between items removed by one DeleteExpired, so it sorts before
  // comparing.
  std::sort(evicted.calls.begin(), evicted.calls.end());
  EXPECT_EQ(evicted.calls, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}}));
}

// The callback reads and writes the same store, which would block for ever if it were called with
// the store's lock held. When "a" is reported the store is empty, giving "a:0", and the callback
// then adds "marker". Removing "b" leaves that marker, giving "b:1".
TEST(CacheTest, CallbacksMayCallTheStoreAgain) {
  const Cache c = New(0ns, 0ns);
  std::vector<std::string> seen;
  c.OnEvicted([&c, &seen](const std::string& key, const Value&) {
    seen.push_back(key + ":" + std::to_string(c.ItemCount()));
    if (c.Get("marker") == nullptr) c.Set("marker", 1, NoExpiration);  // writer lock too
  });
  SetExpired(c, "a", 1);
  c.DeleteExpired();
  c.Set("b", 2, NoExpiration);
  c.Delete("b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a:0", "b:1"}));
  EXPECT_NE(c.Get("marker"), nullptr);
}

// Unlike Delete and DeleteExpired, Flush reports nothing, whether the item it drops is live or
// expired.
TEST(CacheTest, FlushRemovesEverythingWithoutCallbacks) {
  const Cache c = New(0ns, 0ns);
  Evicted evicted;
  c.OnEvicted(evicted.Recorder());
  c.Set("a", 1, NoExpiration);
  SetExpired(c, "b", 2);
  c.Flush();
  EXPECT_EQ(c.ItemCount(), 0u);
  EXPECT_TRUE(c.Items().empty());
  EXPECT_TRUE(evicted.calls.empty());
}

// Compares addresses, not contents: repeated Gets and the Items snapshot must hand out the same
// object.
TEST(CacheTest, ValuesAreSharedNotCopied) {
  const Cache c = New(0ns, 0ns);
  c.Set("k", std::vector<int>{1, 2, 3}, NoExpiration);
  const Value first = c.Get("k");
  EXPECT_EQ(first.get(), c.Get("k").get());
  EXPECT_EQ(first.get(), c.Items().at("k").Object.get());
}

// Copying a Cache copies a handle, so a write through one is seen through the other. The const on
// a handle does not stop writes to the store.
TEST(CacheTest, CopiesOfTheHandleShareOneStore) {
  const Cache a = New(0ns, 0ns);
  const Cache b = a;
  a.Set("k", 1, NoExpiration);
  EXPECT_EQ(b.GetAs<int>("k"), 1);
}

TEST(CacheTest, ConcurrentAddOfOneKeyHasExactlyOneWinner) {
  const Cache c = New(0ns, 0ns);
  constexpr int kThreads = 8;
  std::atomic<int> wins{0};
  std::atomic<int> losses{0};
  // A start gate: the threads spin until all eight exist, so their Adds overlap instead of running
  // one after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because a reference would follow the loop counter as it changes.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      try {
        c.Add("key", t, NoExpiration);
        ++wins;
      } catch (const Error&) {
        ++losses;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(losses.load(), kThreads - 1);
  EXPECT_EQ(c.ItemCount(), 1u);
}

TEST(CacheTest, ReadersAndWritersFromManyThreads) {
  const Cache c = New(0ns, 0ns);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = "k" + std::to_string(i % 16);
        // Odd i stores for ever and even i for 1 ns. As 16 is even, i % 16 keeps the parity of i,
        // so k1, k3 up to k15 never expire and the even keys always do.
        c.Set(key, t, i % 2 ? NoExpiration : kAlmostNow);
        (void)c.Get(key);
        (void)c.Items();
        if (i % 7 == 0) c.DeleteExpired();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  c.DeleteExpired();
  // After the final sweep only items without an expiration may be left.
  for (const auto& [key, item] : c.Items()) EXPECT_EQ(item.Expiration, 0) << key;
}

TEST(CacheTest, NoCleanerWithoutAnInterval) {
  EXPECT_FALSE(New(1min, 0ns).HasJanitor());
  EXPECT_FALSE(New(1min, -1s).HasJanitor());
  // The temporary handle dies at the end of this statement, so its cleaner must stop without
  // waiting out the hour.
  EXPECT_TRUE(New(1min, 1h).HasJanitor());
}

TEST(CacheTest, CleanerRemovesExpiredItems) {
  const Cache c = New(0ns, 1ms);
  Evicted evicted;
  c.OnEvicted(evicted.Recorder());
  c.Set("keep", 0, NoExpiration);
  c.Set("gone", 1, kAlmostNow);
  // Expired items still count, so reaching 1 proves a real removal and not just a hidden item.
  EXPECT_TRUE(Eventually([&] { return c.ItemCount() == 1; }));
  // The callback runs after the item leaves the store, outside its lock.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(evicted.mu);
    return !evicted.calls.empty();
  }));
  std::lock_guard lock(evicted.mu);
  EXPECT_EQ(evicted.calls, (std::vector<std::pair<std::string, int>>{{"gone", 1}}));
}

TEST(CacheTest, ReleasingTheLastHandleStopsTheCleanerAndFreesTheStore) {
  // The pointer is moved into the store, which then holds the only strong reference; watch tells
  // when the value is freed.
  auto tracked = std::make_shared<int>(5);
  std::weak_ptr<int> watch = tracked;
  {
    const Cache c = New(0ns, 1h);  // a cleaner that would otherwise wait an hour
    c.Set("k", std::move(tracked), NoExpiration);
  }
  // The cleaner held the store; it has been stopped and joined, so the value is gone.
  EXPECT_TRUE(watch.expired());
}

// A thread cannot join itself, so the store must cope with its last handle being released inside a
// callback on the cleaner's thread. Once the block ends, only the callback's copy of holder keeps
// the handle alive.
TEST(CacheTest, LastHandleDroppedByACallbackOnTheCleanerThread) {
  auto tracked = std::make_shared<int>(1);
  std::weak_ptr<int> watch = tracked;
  std::atomic<bool> dropped{false};
  {
    auto holder = std::make_shared<std::optional<Cache>>(New(0ns, 1ms));
    const Cache& c = **holder;
    // This item never expires, so only the removal of "expire" triggers the callback.
    c.Set("value", std::move(tracked), NoExpiration);
    c.OnEvicted([holder, &dropped](const std::string&, const Value&) {
      if (!holder->has_value()) return;
      holder->reset();  // the last handle goes away on the cleaner's own thread
      dropped = true;
    });
    c.Set("expire", 0, kAlmostNow);
  }
  ASSERT_TRUE(Eventually([&] { return dropped.load(); }));
  // Polls, because the store may be freed on the cleaner's thread only after the callback has set
  // dropped.
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace veil::cache
