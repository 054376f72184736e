// The protobuf wire check of the stream proxy on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "grpcgw/wire_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string problem = veil::grpcgw::WireDataProblem(bytes);
  // Data that passes stays valid when a well-formed field is appended to it.
  if (problem.empty()) {
    std::string extended(bytes);
    extended += std::string("\x08\x01", 2);
    if (!veil::grpcgw::WireDataProblem(extended).empty()) __builtin_trap();
  }
  return 0;
}
