/*
 * Turns a caller's context into a gRPC client context, combining its metadata and deadline with
 * the adapter's own timeout.
 */
#include "backend/call_context.h"

#include <algorithm>
#include <cctype>

namespace veil::backend {

std::string WireMetadataKey(std::string_view key) {
  std::string lower(key);
  // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::unique_ptr<grpc::ClientContext> NewClientContext(const CallContext& caller,
                                                      std::optional<std::chrono::nanoseconds> timeout) {
  auto context = std::make_unique<grpc::ClientContext>();
  for (const auto& [key, value] : caller.metadata) context->AddMetadata(WireMetadataKey(key), value);
  std::optional<std::chrono::system_clock::time_point> deadline = caller.deadline;
  if (timeout) {
    const auto own = std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(*timeout);
    // The earlier limit wins: with 2 s left for the caller and a 5 s timeout, the call gets 2 s.
    deadline = deadline ? std::min(*deadline, own) : own;
  }
  if (deadline) context->set_deadline(*deadline);
  return context;
}

}  // namespace veil::backend
