#pragma once
// Request binding: reads a request's body (and, for GET, DELETE and HEAD, its query
// parameters) into a JSON value.

#include <span>
#include <string>

#include <boost/json/value.hpp>

#include "http/request.h"

namespace veil::http {

// The result is an object holding, for GET, DELETE and HEAD, each query parameter's
// first value; then the body's members when the body is read. The body is read only
// when its declared length is greater than zero (a body of unknown length, as in
// chunked transfer, binds nothing). The content type before any ";", trimmed, selects
// the decoding:
//  - "application/json": the members of the body's first JSON value, what follows it
//    ignored (null adds none; any other non-object value is returned as is);
//  - "application/xml", "text/xml": the first element's child elements, each named
//    by its local name and holding its text; a child named twice keeps the last;
//  - "application/x-www-form-urlencoded", "multipart/form-data": each form field's
//    first value (multipart: the text fields; file parts are not bound).
// Query parameters, XML elements and form fields are texts. One that names a field of
// `fields` (in any letter case, by its JSON key or by its declared name, as an XML
// encoder of the record writes it) becomes the member of the field's key; for an
// integer field, the text is read as a signed 64-bit decimal number, an empty text as
// 0 (XML text is trimmed of white space first).
// Throws HttpError 415 "Unsupported Media Type" for any other type and HttpError 400
// for a body that does not decode or a text that is not such a number.
struct BoundField {
  std::string key;           // "object_type"
  std::string declaredName;  // "ObjectType"
  bool integer = false;
};
boost::json::value BindJSON(const Request& request, std::span<const BoundField> fields = {});

}  // namespace veil::http
