#pragma once
// Renderings of call results for log lines.

#include <string>

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

namespace veil::grpcgw {

// "<nil>" for OK; otherwise "rpc error: code = <Name> desc = <message>", the code named
// as in gRPC's canonical list in upper camel case ("NotFound", "Unavailable", ...).
std::string ErrorText(const grpc::Status& status);

// The message in the Protocol Buffers text format on one line, text fields in UTF-8.
std::string MessageText(const google::protobuf::Message& message);

}  // namespace veil::grpcgw
