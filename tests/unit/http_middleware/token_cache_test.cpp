// The opt-in memory of successful token look-ups.

#include <map>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "common/error.h"
#include "http/middleware/token_cache.h"

namespace veil::http::middleware {
namespace {

using namespace std::chrono_literals;

// Knows the tokens in `users`; counts every look-up per token.
struct CountingTokens final : TokenClient {
  std::map<std::string, std::string> users;
  // Mutable because the look-up that counts is a const member function.
  mutable std::map<std::string, int> calls;

  boost::asio::awaitable<std::string> GetUserIDByToken(backend::CallContext, std::string token) const override {
    // Counted before the search, so failed look-ups count too; the tests on refused tokens rely on
    // that.
    ++calls[token];
    auto it = users.find(token);
    if (it == users.end()) throw veil::Error("rpc error: code = Unauthenticated desc = unknown token");
    co_return it->second;
  }
};

// The user id, or nullopt when the look-up failed.
std::optional<std::string> LookUp(const TokenClient& client, const std::string& token) {
  // The context lives in this function and run() returns only when the coroutine is done, so the
  // references the handler captures stay valid.
  boost::asio::io_context io;
  std::optional<std::string> result;
  boost::asio::co_spawn(io, client.GetUserIDByToken(backend::CallContext{}, token),
                        [&](std::exception_ptr failure, std::string userID) {
                          // The kind and text of the error are dropped: a failure simply leaves
                          // the result empty.
                          if (!failure) result = std::move(userID);
                        });
  io.run();
  return result;
}

std::shared_ptr<CountingTokens> Tokens() {
  auto tokens = std::make_shared<CountingTokens>();
  tokens->users = {{"alice-token", "alice"}, {"bob-token", "bob"}, {"carol-token", "carol"}};
  return tokens;
}

TEST(TokenCache, OffByDefaultEveryRequestIsLookedUp) {
  auto tokens = Tokens();
  auto client = WithTokenCache(tokens, {});
  // With default options the very client passed in comes back, with no wrapper around it.
  EXPECT_EQ(client.get(), tokens.get());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(LookUp(*client, "alice-token"), "alice");
  EXPECT_EQ(tokens->calls["alice-token"], 3);
}

TEST(TokenCache, RemembersSuccessesPerTokenAndNeverFailures) {
  auto tokens = Tokens();
  auto client = WithTokenCache(tokens, {.ttl = 1h});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(LookUp(*client, "alice-token"), "alice");
    EXPECT_EQ(LookUp(*client, "bob-token"), "bob");
    EXPECT_EQ(LookUp(*client, "wrong-token"), std::nullopt);
  }
  EXPECT_EQ(tokens->calls["alice-token"], 1);
  EXPECT_EQ(tokens->calls["bob-token"], 1);
  EXPECT_EQ(tokens->calls["wrong-token"], 3);
  // A token that resolves only later is taken then.
  tokens->users["wrong-token"] = "dave";
  EXPECT_EQ(LookUp(*client, "wrong-token"), "dave");
  EXPECT_EQ(LookUp(*client, "wrong-token"), "dave");
  // Three failures and the first success make four; the last look-up above is answered from
  // memory.
  EXPECT_EQ(tokens->calls["wrong-token"], 4);
}

TEST(TokenCache, ExpiredEntriesAreLookedUpAgain) {
  auto tokens = Tokens();
  // No sleep is needed: a nanosecond is expected to be over by the time the second look-up starts.
  auto client = WithTokenCache(tokens, {.ttl = 1ns});
  EXPECT_EQ(LookUp(*client, "alice-token"), "alice");
  EXPECT_EQ(LookUp(*client, "alice-token"), "alice");
  EXPECT_EQ(tokens->calls["alice-token"], 2);
}

TEST(TokenCache, AFullCacheKeepsWhatItHasAndRemembersNothingNew) {
  auto tokens = Tokens();
  // Alice and bob take both places in the first round, so carol is looked up in both rounds. A
  // cache that evicted its oldest entry for carol would have to look up alice again, and her count
  // would be 2.
  auto client = WithTokenCache(tokens, {.ttl = 1h, .maxEntries = 2});
  for (int i = 0; i < 2; ++i) {
    for (const char* token : {"alice-token", "bob-token", "carol-token"}) LookUp(*client, token);
  }
  EXPECT_EQ(tokens->calls["alice-token"], 1);
  EXPECT_EQ(tokens->calls["bob-token"], 1);
  EXPECT_EQ(tokens->calls["carol-token"], 2);
}

}  // namespace
}  // namespace veil::http::middleware
