#pragma once
// Cheap structural check of Protocol Buffers wire data: every field has a valid tag,
// a known wire type and a complete payload. It reads the message in place (no copy)
// and decodes nothing, so a relayed message costs one pass over its bytes.

#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

namespace grpc {
class ByteBuffer;
}

namespace veil::grpcgw {

// Empty when `data` is well-formed wire data; otherwise why it is not.
std::string WireDataProblem(std::string_view data);
std::string WireDataProblem(const grpc::ByteBuffer& message);

// How a relayed call ends when the caller's message, or the upstream's, cannot be relayed
// for `problem`.
grpc::Status RequestMessageRefused(std::string_view problem);
grpc::Status ResponseMessageRefused(std::string_view problem);

}  // namespace veil::grpcgw
