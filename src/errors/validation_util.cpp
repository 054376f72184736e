/*
 * Assembles a validator for request records together with the translator whose id it has
 * registered. When a rule fails, the validator calls DisplayName, which looks the JSON key up
 * through FieldLabel; the two custom rules read the value as text and match it with RE2.
 */
#include "errors/validation_util.h"

#include <array>

#include <re2/re2.h>

namespace veil::errors {

std::string_view FieldLabel(std::string_view jsonKey) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels = {{
      {"password", "Пароль"},
      {"email", "E-mail"},
      {"name", "Имя"},
      {"value", "Значение"},
      {"password_confirm", "Подтверждение пароля"},
      {"slug", "Адрес"},
  }};
  for (const auto& [key, label] : kLabels) {
    if (key == jsonKey) return label;
  }
  return {};
}

std::string DisplayName(const FieldSpec& field) {
  const std::string_view tag = field.JSONTag;
  // Without a comma find gives npos and substr keeps the whole tag; "email,omitempty" yields
  // "email", shown as "E-mail".
  const std::string_view key = tag.substr(0, tag.find(','));
  const std::string_view label = FieldLabel(key);
  return std::string(label.empty() ? key : label);
}

// A value that is not text fails instead of throwing. Either pattern may match anywhere, so
// "пароль1" passes and "12345" fails for want of a letter.
bool PasswordValidation(const FieldValue& value) {
  static const RE2 number("\\pN");
  static const RE2 letter("\\pL");
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && RE2::PartialMatch(*text, number) && RE2::PartialMatch(*text, letter);
}

bool SlugValidation(const FieldValue& value) {
  static const RE2 slug("^[a-z0-9._-]*$");
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && RE2::FullMatch(*text, slug);
}

std::pair<CustomValidator, Translator> NewValidationUtil() {
  Translator translator;
  Validator validator;
  // Registers the translator's id, which the copy returned below also carries.
  validator.RegisterTranslations(translator);
  validator.RegisterTagNameFunc(DisplayName);
  validator.RegisterValidation("PasswordValidation",
                               [](const FieldValue& value, std::string_view) { return PasswordValidation(value); });
  validator.RegisterValidation("SlugValidation",
                               [](const FieldValue& value, std::string_view) { return SlugValidation(value); });
  return {CustomValidator{std::move(validator)}, translator};
}

}  // namespace veil::errors
