/*
 * Puts a bounded map with expiring entries in front of a TokenClient, so that repeated look-ups of
 * one token skip the inner call. GetUserIDByToken hashes the token, tries Find, and on a miss
 * awaits the inner client and hands the result to Remember. Find and Remember each take and
 * release the lock within themselves, so it is not held across a co_await.
 */
#include "http/middleware/token_cache.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <openssl/evp.h>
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

// OpenSSL's one-shot SHA256 looks the algorithm up and allocates a context on every
// call; the algorithm is fetched once and each thread reuses its own context.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) throw std::bad_alloc();
  }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  // A copy would free the same context a second time.
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Digest Of(std::string_view data) {
    // Initialized once for all threads and kept for the life of the process. A failed fetch leaves
    // null, which the check below turns into an exception.
    static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    Digest d;
    unsigned int length = 0;
    if (algorithm == nullptr || EVP_DigestInit_ex2(context_, algorithm, nullptr) != 1 ||
        EVP_DigestUpdate(context_, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context_, d.data(), &length) != 1 || length != d.size()) {
      throw std::runtime_error("token cache: SHA-256 failed");
    }
    return d;
  }

 private:
  EVP_MD_CTX* context_;
};

Digest DigestOf(const std::string& token) {
  // A digest context must not be used by two threads at once, hence one per thread.
  thread_local Sha256 sha256;
  return sha256.Of(token);
}

class CachingTokenClient final : public TokenClient {
 public:
  CachingTokenClient(std::shared_ptr<const TokenClient> inner, TokenCacheSettings settings)
      : inner_(std::move(inner)), settings_(settings) {}

  boost::asio::awaitable<std::string> GetUserIDByToken(backend::CallContext context,
                                                       std::string token) const override {
    // Must come before the token is moved into the inner look-up.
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
    // An expired entry counts as absent but stays in the map, since a shared lock does not allow
    // erasing. Remember later overwrites or sweeps it.
    if (it == entries_.end() || it->second.expires <= Clock::now()) return std::nullopt;
    return it->second.userID;
  }

  void Remember(const Digest& key, const std::string& userID) const {
    const auto now = Clock::now();
    std::unique_lock lock(mutex_);
    // A key already present replaces its own entry, so a full map does not stop renewals. With
    // maxEntries 2 and two live entries, a third token is not kept; had one of them expired, the
    // sweep would make room for it.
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
  // A negative ttl also means off. The client is returned unwrapped, so no hashing or locking is
  // added.
  if (settings.ttl <= std::chrono::nanoseconds(0) || settings.maxEntries == 0) return client;
  return std::make_shared<CachingTokenClient>(std::move(client), settings);
}

}  // namespace veil::http::middleware
