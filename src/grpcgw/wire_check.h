#pragma once
// Cheap structural check of Protocol Buffers wire data: every field has a valid tag,
// a known wire type and a complete payload. It reads the message in place (no copy)
// and decodes nothing, so a relayed message costs one pass over its bytes.

#include <string>
#include <string_view>

namespace grpc {
class ByteBuffer;
}

namespace veil::grpcgw {

// Empty when `data` is well-formed wire data; otherwise why it is not.
std::string WireDataProblem(std::string_view data);
std::string WireDataProblem(const grpc::ByteBuffer& message);

}  // namespace veil::grpcgw
