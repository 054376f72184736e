#pragma once
// Counters of the load backend, read by the harness after each run to confirm that the
// load really reached the backend in the expected form (a load generator that only sees
// HTTP statuses cannot tell a gRPC error or an unencrypted body from a success).

#include <atomic>
#include <cstdint>
#include <string>

namespace veil::bench {

struct BackendStats {
  std::atomic<std::uint64_t> httpRequests{0};
  std::atomic<std::uint64_t> authAllowed{0};
  std::atomic<std::uint64_t> authDenied{0};
  // POSTs of the item route whose body carried the expected ciphertext and a search vector.
  std::atomic<std::uint64_t> itemsEncrypted{0};
  // POSTs of the item route that did not (sent in the clear, or without a search vector).
  std::atomic<std::uint64_t> itemsNotEncrypted{0};
  std::atomic<std::uint64_t> channelSearches{0};
  std::atomic<std::uint64_t> tokenAccepted{0};
  std::atomic<std::uint64_t> tokenRejected{0};
  std::atomic<std::uint64_t> instructionFetches{0};
  std::atomic<std::uint64_t> getChannel{0};
  std::atomic<std::uint64_t> getRecord{0};
  std::atomic<std::uint64_t> streams{0};
  std::atomic<std::uint64_t> streamMessages{0};

  // The counters as one JSON object.
  std::string ToJSON() const;
};

}  // namespace veil::bench
