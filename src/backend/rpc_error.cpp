#include "backend/rpc_error.h"

#include <array>

#include <fmt/format.h>

namespace veil::backend {

std::string CodeName(grpc::StatusCode code) {
  // The code's number is the index, so the order matters: 4 gives DeadlineExceeded, while 17 is
  // past the end and gives Code(17).
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Canceled",          "Unknown",         "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented",   "Internal",        "Unavailable",     "DataLoss",         "Unauthenticated"};
  const auto index = static_cast<int>(code);
  if (index >= 0 && index < static_cast<int>(kNames.size())) return std::string(kNames[static_cast<std::size_t>(index)]);
  return fmt::format("Code({})", index);
}

std::string FailureText(const grpc::Status& status) {
  return fmt::format("rpc error: code = {} desc = {}", CodeName(status.error_code()), status.error_message());
}

RpcError::RpcError(grpc::Status status) : veil::Error(FailureText(status)), status_(std::move(status)) {}

}  // namespace veil::backend
