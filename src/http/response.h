#pragma once
// The answer being built for one request. The server writes it once the chain is
// done; `started` tells later steps that an answer has been committed.

#include <string>

#include "http/headers.h"

namespace veil::http {

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  bool started = false;  // an answer has been committed (status and body chosen)
};

}  // namespace veil::http
