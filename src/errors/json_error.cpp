/*
 * Turns an error body into its JSON object, with one nested object for each validation failure.
 */
#include "errors/json_error.h"

#include <boost/json/array.hpp>

namespace veil::errors {

boost::json::object JSONError::ToJSON() const {
  boost::json::object body;
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order in
  // which the members are written out.
  body["code"] = Code;
  body["message"] = Message;
  if (!ValidationErrors.empty()) {
    boost::json::array fields;
    fields.reserve(ValidationErrors.size());
    for (const ValidationFields& field : ValidationErrors) {
      boost::json::object entry;
      entry["path"] = field.Path;
      entry["message"] = field.Message;
      fields.emplace_back(std::move(entry));
    }
    body["validation_errors"] = std::move(fields);
  }
  if (!AdditionalFields.empty()) body["additional_fields"] = AdditionalFields;
  return body;
}

}  // namespace veil::errors
