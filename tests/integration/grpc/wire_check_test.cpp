/*
 * Feeds hand-built bytes to WireDataProblem, which must return an empty text for well-formed
 * protobuf data and a description otherwise. A table of cases goes through both its string and its
 * buffer form, then one message is cut into slices so that fields cross their borders.
 */
#include "grpcgw/wire_check.h"

#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include "generic_call.h"

namespace veil::grpcgw {
namespace {

TEST(WireCheck, AcceptsWellFormedAndRejectsBrokenData) {
  struct Case {
    std::string name;
    std::string bytes;
    bool wellFormed;
  };
  // A tag is field number << 3 | wire type: 0x19 is field 3 of type 1, followed by 8 bytes, and
  // 0x25 is field 4 of type 5, followed by 4.
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"text field", testing::TextMessage("hello"), true},
      {"varint field 2", std::string("\x10\x96\x01", 3), true},
      {"fixed64 and fixed32", std::string("\x19" "12345678" "\x25" "abcd", 14), true},
      {"group", std::string("\x0B\x08\x01\x0C", 4), true},
      {"large field number", std::string("\xF8\xFF\xFF\xFF\x0F\x01", 6), true},
      {"truncated length", std::string("\x0A\x05" "abc", 5), false},
      {"truncated varint", std::string("\x08\x80", 2), false},
      {"field number zero", std::string("\x02\x00", 2), false},
      {"zero tag", std::string("\x00", 1), false},
      {"wire type 6", std::string("\x0E\x00", 2), false},
      {"wire type 7", std::string("\x0F\x00", 2), false},
      {"stray end group", std::string("\x0C", 1), false},
      {"unterminated group", std::string("\x0B\x08\x01", 3), false},
      {"garbage", std::string("\xFF\xFF\xFF", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WireDataProblem(c.bytes).empty(), c.wellFormed) << c.name;
    EXPECT_EQ(WireDataProblem(testing::ToByteBuffer(c.bytes)).empty(), c.wellFormed) << c.name << " (buffer)";
  }
}

TEST(WireCheck, ReadsMessagesSplitAcrossSlices) {
  std::string message = testing::TextMessage(std::string(300, 'x')) + std::string("\x10\x01", 2);
  std::vector<grpc::Slice> slices;
  for (std::size_t i = 0; i < message.size(); i += 7) slices.emplace_back(message.substr(i, 7));
  grpc::ByteBuffer split(slices.data(), slices.size());
  EXPECT_EQ(WireDataProblem(split), "");
  // The dropped slice must reach back into the text field: without just the final two-byte field
  // the data would still be well formed.
  std::vector<grpc::Slice> cut(slices.begin(), slices.end() - 1);
  grpc::ByteBuffer truncated(cut.data(), cut.size());
  EXPECT_NE(WireDataProblem(truncated), "");
}

}  // namespace
}  // namespace veil::grpcgw
