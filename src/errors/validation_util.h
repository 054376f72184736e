#pragma once
// The gateway's validator set-up: Russian messages, Russian labels for common field
// names, and the two custom rules "PasswordValidation" and "SlugValidation".

#include <string>
#include <string_view>
#include <utility>

#include "errors/translator.h"
#include "errors/validator.h"

namespace veil::errors {

// A validator with the standard rules, the display-name rule and the custom rules.
struct CustomValidator {
  errors::Validator Validator;

  // Runs every rule of the record; throws the validator's failure unchanged.
  void Validate(const StructSpec& record) const { Validator.Struct(record); }
  template <typename T>
  void Validate(const T& record) const {
    Validator.Validate(record);
  }
};

// The label shown for a JSON key ("password" → "Пароль"), or empty when none.
std::string_view FieldLabel(std::string_view jsonKey) noexcept;

// A field's display name: its JSON key (up to the first ","), replaced by its label
// when it has one; empty when the field has no JSON key.
std::string DisplayName(const FieldSpec& field);

// Text with at least one Unicode number and at least one Unicode letter.
bool PasswordValidation(const FieldValue& value);
// Text of lower-case Latin letters, digits, ".", "_" and "-" only (empty passes).
bool SlugValidation(const FieldValue& value);

// The validator for request records and the Russian translator for its failures.
std::pair<CustomValidator, Translator> NewValidationUtil();

}  // namespace veil::errors
