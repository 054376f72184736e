#pragma once
// The errors service: builds the JSON body of every error answer on the HTTP side.
// Russian by default; English only when the client's "Accept-Language" is exactly
// "en-EN". Built once, read-only afterwards; safe from any number of threads.

#include <exception>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "errors/json_error.h"
#include "errors/translator.h"

namespace veil::errors {

class Service {
 public:
  explicit Service(errors::Translator translator) : Translator(std::move(translator)) {}

  // The plain body for a status: the English reason phrase or the Russian default
  // message (empty when the code has none).
  JSONError NewJSONError(int code, std::string_view language) const;

  // A body with the caller's message in the chosen language and optional extra members.
  JSONError NewCustomError(int code, std::string_view language, std::string russianMessage,
                           std::string englishMessage, boost::json::object additionalFields = {}) const;

  // A 400 body (Russian message) listing every failed field when `failure` is a
  // ValidationErrors; any other failure gives no list.
  JSONError NewValidationError(const std::exception& failure) const;

  // A 400 body (Russian message) with one caller-made field message.
  JSONError NewCustomValidationError(std::string path, std::string message) const;

  errors::Translator Translator;
};

// Whether `language` selects English.
bool IsEnglish(std::string_view language) noexcept;

}  // namespace veil::errors
