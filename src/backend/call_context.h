#pragma once
// What a caller hands to a backend call in place of a request context: its deadline (if
// any) and the metadata to send.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <grpcpp/client_context.h>

namespace veil::backend {

struct CallContext {
  // The caller's own deadline; none means the call is bounded only by what the callee adds.
  std::optional<std::chrono::system_clock::time_point> deadline;
  // Sent as request metadata; keys are lower-cased on the wire as HTTP/2 requires.
  std::vector<std::pair<std::string, std::string>> metadata;
};

// A metadata key as it goes on the wire: lower-cased, as HTTP/2 requires.
std::string WireMetadataKey(std::string_view key);

// A client context carrying the caller's metadata and deadline. With `timeout`, the
// deadline is the earlier of the caller's and now + timeout (a zero or negative timeout
// gives a call that has already expired).
std::unique_ptr<grpc::ClientContext> NewClientContext(const CallContext& caller,
                                                      std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

}  // namespace veil::backend
