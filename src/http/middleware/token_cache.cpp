#include "http/middleware/token_cache.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <openssl/sha.h>

namespace veil::http::middleware {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;
using Clock = std::chrono::steady_clock;

struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept {
    std::size_t h;  // the digest is uniformly distributed already
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

Digest DigestOf(const std::string& token) {
  Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), d.data());
  return d;
}

class CachingTokenClient final : public TokenClient {
 public:
  CachingTokenClient(std::shared_ptr<const TokenClient> inner, TokenCacheSettings settings)
      : inner_(std::move(inner)), settings_(settings) {}

  boost::asio::awaitable<std::string> GetUserIDByToken(backend::CallContext context,
                                                       std::string token) const override {
    const Digest key = DigestOf(token);
    if (auto remembered = Find(key)) co_return std::move(*remembered);
    auto lookup = inner_->GetUserIDByToken(std::move(context), std::move(token));
    std::string userID = co_await std::move(lookup);  // a failure propagates and is not kept
    Remember(key, userID);
    co_return userID;
  }

 private:
  struct Entry {
    std::string userID;
    Clock::time_point expires;
  };

  std::optional<std::string> Find(const Digest& key) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.expires <= Clock::now()) return std::nullopt;
    return it->second.userID;
  }

  void Remember(const Digest& key, const std::string& userID) const {
    const auto now = Clock::now();
    std::unique_lock lock(mutex_);
    if (entries_.size() >= settings_.maxEntries && !entries_.contains(key)) {
      std::erase_if(entries_, [now](const auto& entry) { return entry.second.expires <= now; });
      if (entries_.size() >= settings_.maxEntries) return;
    }
    entries_[key] = Entry{userID, now + settings_.ttl};
  }

  std::shared_ptr<const TokenClient> inner_;
  TokenCacheSettings settings_;
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<Digest, Entry, DigestHash> entries_;
};

}  // namespace

std::shared_ptr<const TokenClient> WithTokenCache(std::shared_ptr<const TokenClient> client,
                                                  TokenCacheSettings settings) {
  if (settings.ttl <= std::chrono::nanoseconds(0) || settings.maxEntries == 0) return client;
  return std::make_shared<CachingTokenClient>(std::move(client), settings);
}

}  // namespace veil::http::middleware
