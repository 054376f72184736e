/*
 * Builds error bodies as JSONError values and leaves turning them into JSON to the caller. The
 * plain and custom builders pick their text through IsEnglish, while both validation builders
 * start from BadRequest and add field entries to it.
 */
#include "errors/service.h"

#include "errors/snake_case.h"
#include "errors/status_text.h"
#include "errors/validator.h"

namespace veil::errors {

namespace {

// Validation bodies are always 400 with the Russian message, whatever the client's language.
JSONError BadRequest() {
  constexpr int kBadRequest = 400;
  JSONError body;
  body.Code = kBadRequest;
  body.Message = RussianStatusText(kBadRequest);
  return body;
}

}  // namespace

// An exact comparison: "en-US" or "en-EN,en;q=0.9" selects Russian.
bool IsEnglish(std::string_view language) noexcept { return language == "en-EN"; }

JSONError Service::NewJSONError(int code, std::string_view language) const {
  JSONError body;
  body.Code = code;
  body.Message = IsEnglish(language) ? StatusText(code) : RussianStatusText(code);
  return body;
}

JSONError Service::NewCustomError(int code, std::string_view language, std::string russianMessage,
                                  std::string englishMessage, boost::json::object additionalFields) const {
  JSONError body;
  body.Code = code;
  body.Message = IsEnglish(language) ? std::move(englishMessage) : std::move(russianMessage);
  body.AdditionalFields = std::move(additionalFields);
  return body;
}

JSONError Service::NewValidationError(const std::exception& failure) const {
  JSONError body = BadRequest();
  // The pointer form of dynamic_cast yields null for another exception type instead of throwing,
  // so such a failure leaves the list empty and its text is not passed on.
  if (const auto* fields = dynamic_cast<const ValidationErrors*>(&failure)) {
    for (const FieldError& field : fields->Fields()) {
      // The path comes from StructField in snake case, so UserID is reported as user_id, while the
      // message is worded by the translator.
      body.ValidationErrors.push_back({ToSnakeCase(field.StructField), Translator.Translate(field)});
    }
  }
  return body;
}

JSONError Service::NewCustomValidationError(std::string path, std::string message) const {
  JSONError body = BadRequest();
  body.ValidationErrors.push_back({std::move(path), std::move(message)});
  return body;
}

}  // namespace veil::errors
