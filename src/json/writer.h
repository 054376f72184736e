#pragma once
// The one JSON writer behind every JSON answer of the service, so that all answers are
// written alike:
//  - object members in ascending byte order of their names, at every depth (or, with
//    preserveOrder, in the order the object holds them, for records whose key order
//    is part of their contract);
//  - texts with '"' and '\\' escaped, \n \r \t as such, other control characters and
//    the HTML-sensitive "<" ">" "&" as \u00XX, U+2028/U+2029 as \u2028/\u2029, and each
//    byte that does not start a valid UTF-8 sequence as \ufffd;
//  - every number (integer or not) as the double nearest its value, in the shortest
//    form that reads back to that double, laid out as ECMAScript's Number-to-String
//    does ("100", "0.1", "1e+21", "1e-7"); -0 as "0"; non-finite values as null;
//  - compact, or indented by two blanks per level with a blank after each ":";
//  - one line feed at the end.

#include <string>

#include <boost/json/value.hpp>

namespace veil::json {

struct WriteOptions {
  bool indent = false;
  bool preserveOrder = false;  // members in insertion order instead of byte order
  // Integers digit for digit, as the gateway's own records hold them (page, limit,
  // counts); otherwise through their double value, as decoded bodies carry numbers.
  bool exactIntegers = false;
};

std::string Write(const boost::json::value& value, WriteOptions options = {});

// The number text alone, as Write writes it (for callers that build JSON by hand).
std::string FormatNumber(double value);

}  // namespace veil::json
