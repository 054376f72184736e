#include "grpcgw/log_text.h"

#include "backend/rpc_error.h"

#include <google/protobuf/text_format.h>

namespace veil::grpcgw {

std::string ErrorText(const grpc::Status& status) {
  if (status.ok()) return "<nil>";
  return backend::FailureText(status);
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
