#pragma once
// A test client for any gRPC method: sends raw messages, half-closes, and collects
// everything that comes back (header, messages, trailers, status).

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace veil::testing {

struct CallOutcome {
  grpc::Status status;
  std::vector<std::string> messages;
  std::multimap<std::string, std::string> header;
  std::multimap<std::string, std::string> trailer;
};

struct CallOptions {
  std::multimap<std::string, std::string> metadata;
  std::chrono::milliseconds deadline{5000};  // zero: the call has no deadline
  // When set, the call is cancelled from another thread once this future is ready. The
  // helper owns that thread and joins it before the call's state is freed: cancelling can
  // end the call inline, so a test-held context pointer would race with its destruction.
  std::shared_future<void> cancelWhen;
};

CallOutcome GenericCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                        const std::vector<std::string>& requests, const CallOptions& options = {});

std::string ToString(const grpc::ByteBuffer& buffer);
grpc::ByteBuffer ToByteBuffer(const std::string& bytes);

// Wire bytes of a message whose field 1 holds `text` (a valid message of most contracts).
std::string TextMessage(const std::string& text);

}  // namespace veil::testing
