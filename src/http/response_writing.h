#pragma once
// Turning a Response into what goes on the wire, shared by HTTP/1.1 and HTTP/2.

#include <string>
#include <string_view>

#include "http/response.h"

namespace veil::http {

// Whether a header is about the connection rather than the answer; the server sets
// these itself and drops any a handler wrote.
bool IsConnectionHeader(std::string_view name) noexcept;

// Whether an answer with `status` never has a body (1xx, 204, 304).
bool StatusHasNoBody(int status) noexcept;

// The standard reason phrase of `status` ("Not Found"), "<unknown-status>" for others.
std::string_view ReasonPhrase(int status) noexcept;

// The short plain-text answer for a request the server refuses before routing
// ("400 Bad Request").
Response PlainErrorResponse(int status);

// The HTTP/1.x head of the answer to `response`, the bytes Beast writes for the same
// message: the status line; the handler's fields less connection headers, values
// trimmed, a repeated name's fields together where the name first appeared;
// Content-Length unless the status has no body (the same for HEAD, whose answer keeps the
// length of the body it does not send); and Connection where `keepAlive` differs from the
// version's default. Throws std::invalid_argument for a status above 999 and
// std::length_error for a field of 64 KiB or more.
std::string Http1AnswerHead(const Response& response, unsigned version, bool keepAlive);

// The bytes that follow that head: none for HEAD or for a status without a body.
std::string_view Http1AnswerBody(const Response& response, bool headRequest) noexcept;

}  // namespace veil::http
