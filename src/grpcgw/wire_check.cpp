#include "grpcgw/wire_check.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>

namespace veil::grpcgw {
namespace {

using google::protobuf::internal::WireFormatLite;

std::string Scan(google::protobuf::io::ZeroCopyInputStream& stream) {
  google::protobuf::io::CodedInputStream input(&stream);
  input.SetTotalBytesLimit(INT32_MAX);
  for (;;) {
    const uint32_t tag = input.ReadTagNoLastTag();
    // Zero stands for the end of the input as well as for an unreadable tag; ConsumedEntireMessage
    // tells them apart.
    if (tag == 0) {
      return input.ConsumedEntireMessage() ? std::string() : "invalid field tag";
    }
    if (WireFormatLite::GetTagFieldNumber(tag) == 0) return "invalid field number 0";
    // SkipField consumes a group together with its end tag, so an end tag met here has no opening
    // one.
    if (WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_END_GROUP) {
      return "unexpected end of group";
    }
    // Bytes 0A 05 announce field 1 with five bytes; if only three follow, the result is "truncated
    // or invalid field 1". The contents of length-delimited fields are not examined.
    if (!WireFormatLite::SkipField(&input, tag)) {
      return "truncated or invalid field " + std::to_string(WireFormatLite::GetTagFieldNumber(tag));
    }
  }
}

}  // namespace

std::string WireDataProblem(std::string_view data) {
  google::protobuf::io::ArrayInputStream stream(data.data(), static_cast<int>(data.size()));
  return Scan(stream);
}

std::string WireDataProblem(const grpc::ByteBuffer& message) {
  if (message.Length() == 0) return {};
  grpc::ByteBuffer copy(message);  // shares the slices; the reader consumes its own handle
  grpc::ProtoBufferReader reader(&copy);
  if (!reader.status().ok()) return reader.status().error_message();
  return Scan(reader);
}

grpc::Status RequestMessageRefused(std::string_view problem) {
  return grpc::Status(grpc::StatusCode::INTERNAL, "failed proxying s2c: " + std::string(problem));
}

grpc::Status ResponseMessageRefused(std::string_view problem) {
  return grpc::Status(grpc::StatusCode::INTERNAL, "grpc: failed to unmarshal the received message: " + std::string(problem));
}

}  // namespace veil::grpcgw
