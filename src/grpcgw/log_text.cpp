/*
 * Turns gRPC statuses and protobuf messages into text for log lines; a failed status is named
 * through `CodeName`, which falls back to the bare number.
 */
#include "grpcgw/log_text.h"

#include <array>
#include <string_view>

#include <google/protobuf/text_format.h>

namespace veil::grpcgw {

std::string CodeName(grpc::StatusCode code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",      "Canceled",          "Unknown",      "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented", "Internal", "Unavailable", "DataLoss", "Unauthenticated"};
  // The names stand in the order of the numeric codes, so 5 gives "NotFound" and 17 gives
  // "Code(17)". The index is signed so that a negative code fails the range check.
  auto index = static_cast<int>(code);
  if (index >= 0 && index < static_cast<int>(kNames.size())) return std::string(kNames[index]);
  return "Code(" + std::to_string(index) + ")";
}

std::string ErrorText(const grpc::Status& status) {
  if (status.ok()) return "<nil>";
  return "rpc error: code = " + CodeName(status.error_code()) + " desc = " + status.error_message();
}

std::string MessageText(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  // Without this, non-ASCII text would appear as octal escapes.
  printer.SetUseUtf8StringEscaping(true);
  std::string text;
  printer.PrintToString(message, &text);
  // Single-line mode ends every field with a blank; the last one is not wanted.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace veil::grpcgw
