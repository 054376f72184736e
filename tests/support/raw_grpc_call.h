#pragma once
// A gRPC call made over a bare HTTP/2 connection (TLS with ALPN h2), for what the
// library's own client refuses to send: metadata the protocol does not allow.

#include <string>
#include <utility>
#include <vector>

namespace veil::testing {

struct RawCallOutcome {
  bool answered = false;  // a grpc-status came back before the stream or connection ended
  int status = -1;        // grpc-status
  std::string message;    // grpc-message, as sent (percent-encoded)
};

// Calls `path` on 127.0.0.1:`port` (server name "localhost", trusting `caPem`) with
// `metadata` as extra header fields, as given, and one request message `message` (its
// protobuf bytes). Waits at most 5 s.
RawCallOutcome RawGrpcCall(int port, const std::string& caPem, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& metadata,
                           const std::string& message);

}  // namespace veil::testing
