#pragma once
// A failure that carries an HTTP status. Handlers and middlewares throw it to have
// the router's central error handling answer with that status and message.

#include <string>

#include "common/error.h"

namespace veil::http {

class HttpError : public veil::Error {
 public:
  // what() is the full text "code=<status>, message=<message>"; Message() the message alone.
  HttpError(int status, std::string message);

  int Status() const noexcept { return status_; }
  const std::string& Message() const noexcept { return message_; }

 private:
  int status_;
  std::string message_;
};

}  // namespace veil::http
