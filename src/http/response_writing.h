#pragma once
// Turning a Response into what goes on the wire, shared by HTTP/1.1 and HTTP/2.

#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/response.h"

namespace veil::http {

// Whether a header is about the connection rather than the answer; the server sets
// these itself and drops any a handler wrote.
bool IsConnectionHeader(std::string_view name) noexcept;

// Whether an answer with `status` never has a body (1xx, 204, 304).
bool StatusHasNoBody(int status) noexcept;

// The HTTP/1.x message for `response`: handler headers without connection headers,
// the body with its Content-Length; no body for HEAD (its Content-Length is kept)
// nor for statuses that have none.
boost::beast::http::response<boost::beast::http::string_body> ToBeastAnswer(Response response, unsigned version,
                                                                             bool head);

// The short plain-text answer for a request the server refuses before routing
// ("400 Bad Request"), with "Connection: close".
boost::beast::http::response<boost::beast::http::string_body> PlainErrorAnswer(int status, unsigned version);

}  // namespace veil::http
