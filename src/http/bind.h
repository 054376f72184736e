#pragma once
// Request binding: reads a request's body (and, for GET, DELETE and HEAD, its query
// parameters) into a JSON value.

#include <boost/json/value.hpp>

#include "http/request.h"

namespace veil::http {

// The result is an object holding, for GET, DELETE and HEAD, each query parameter's
// first value as a text; then the body's members when the body is read. The body is
// read only when its declared length is greater than zero (a body of unknown length,
// as in chunked transfer, binds nothing). The content type before any ";", trimmed,
// selects the decoding:
//  - "application/json": the JSON document's members (null adds none; any other
//    non-object document is returned as is);
//  - "application/x-www-form-urlencoded": each field's first value as a text.
// Throws HttpError 415 "Unsupported Media Type" for any other type (XML and
// multipart bodies are not decoded here) and HttpError 400 for a body that does not
// decode.
boost::json::value BindJSON(const Request& request);

}  // namespace veil::http
