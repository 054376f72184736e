#pragma once
// The router's central error handling: turns a failure that left the chain into
// an answer.

#include <exception>

#include "http/context.h"

namespace veil::http {

// Nothing is written when the answer has already been started. Otherwise the status
// is the failure's own (HttpError) or 500 with the message "Internal Server Error";
// the body is {"message": ...}, plus "error" with the failure's full text in debug
// mode; a HEAD request gets the status alone. Never throws.
void AnswerFailure(Context& context, std::exception_ptr failure) noexcept;

}  // namespace veil::http
