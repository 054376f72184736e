#pragma once
// An opt-in short-lived memory of successful token look-ups, in front of a TokenClient.
//
// Every request is otherwise identified by a call to the video API; with many requests per
// token that call is most of a request's cost. A remembered token is accepted without a
// call for `ttl` after its last successful look-up, so a token revoked upstream keeps
// working for at most that long: operators choose the window (off by default). Failed
// look-ups are never remembered. Tokens are kept only as SHA-256 digests.

#include <chrono>
#include <cstddef>
#include <memory>

#include "http/middleware/user_id.h"

namespace veil::http::middleware {

struct TokenCacheSettings {
  std::chrono::nanoseconds ttl{0};  // 0: no cache
  std::size_t maxEntries = 100000;  // beyond it, expired entries go; if none, nothing new is kept
};

// `client` itself when the cache is off; otherwise a client that asks `client` only for
// tokens it does not remember.
std::shared_ptr<const TokenClient> WithTokenCache(std::shared_ptr<const TokenClient> client,
                                                  TokenCacheSettings settings);

}  // namespace veil::http::middleware
