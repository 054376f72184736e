#pragma once
// A failed gRPC call, as thrown by the backend clients: the call's status travels with
// the exception so callers can act on its code.

#include <string>

#include <grpcpp/support/status.h>

#include "common/error.h"

namespace veil::backend {

class RpcError : public veil::Error {
 public:
  // The text is "rpc error: code = <CodeName> desc = <message>".
  explicit RpcError(grpc::Status status);

  const grpc::Status& status() const noexcept { return status_; }
  grpc::StatusCode code() const noexcept { return status_.error_code(); }

 private:
  grpc::Status status_;
};

// The name of a status code in upper camel case ("OK", "DeadlineExceeded", "Unavailable");
// "Code(<n>)" for a number outside the known set.
std::string CodeName(grpc::StatusCode code);

// "rpc error: code = <CodeName> desc = <message>" of a failed status.
std::string FailureText(const grpc::Status& status);

}  // namespace veil::backend
