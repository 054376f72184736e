#pragma once
// Length rules on request body fields, and the memory of a request's JSON values.

#include <cstddef>
#include <string_view>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "backend/models/models.h"
#include "common/error.h"

namespace veil::gateway {

// Text of the sentinel every failed length test wraps.
inline constexpr std::string_view kValidationError = "validation error";

// A failed length test: "validation error invalid <path> length <n> < <min>" (or "> <max>").
// Answered 400; every other body failure is answered 500.
class LengthRuleError : public Error {
 public:
  using Error::Error;
};

// validateBody: checks the texts `path` reaches in `body` (dot-separated members, "[]"
// marking an array) against `rule` (Min/Max in Unicode characters; 0 or less: no bound).
// Absent members, and a null body, pass. Throws LengthRuleError for a text of the wrong
// length and veil::Error "invalid validation type field <segment>" where a text is
// required and something else is found.
void validateBody(const boost::json::object* body, std::string_view path, const backend::models::Validation& rule);

// Memory for the JSON values of one request: taken in a few blocks and given back at once
// when this object goes, instead of an allocation per member and text. Values made with
// Storage() must be gone before it; held by plain pointer, the memory also spares them
// walking their tree when they are destroyed, and counting references to it.
class RequestJsonMemory {
 public:
  RequestJsonMemory() : resource_(kFirstBlock) {}
  RequestJsonMemory(const RequestJsonMemory&) = delete;
  RequestJsonMemory& operator=(const RequestJsonMemory&) = delete;

  boost::json::storage_ptr Storage() { return boost::json::storage_ptr(&resource_); }

 private:
  static constexpr std::size_t kFirstBlock = 4096;  // a body of about 1 KiB with its tree
  boost::json::monotonic_resource resource_;
};

}  // namespace veil::gateway
