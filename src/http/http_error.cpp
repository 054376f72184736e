/*
 * Formats the combined error text first, then moves the message into its member.
 */
#include "http/http_error.h"

#include <fmt/format.h>

namespace veil::http {

HttpError::HttpError(int status, std::string message)
    : veil::Error(fmt::format("code={}, message={}", status, message)),
      status_(status),
      message_(std::move(message)) {}

}  // namespace veil::http
