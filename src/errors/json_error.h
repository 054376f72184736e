#pragma once
// The one body shape of every error answer on the HTTP side.

#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace veil::errors {

// One field's validation message.
struct ValidationFields {
  std::string Path;
  std::string Message;
};

struct JSONError {
  int Code = 0;
  std::string Message;
  std::vector<ValidationFields> ValidationErrors;
  boost::json::object AdditionalFields;

  // {"code", "message", ["validation_errors"], ["additional_fields"]} in this order;
  // the two lists are written only when not empty.
  boost::json::object ToJSON() const;
};

}  // namespace veil::errors
