/*
 * Runs the comma-separated rules of each field and gathers the failures of a record into one
 * exception. Struct cuts a rule into tag and parameter, finds its function in the rule map and
 * turns a false result into a FieldError carrying the display name and the shared set of
 * translator ids. A wrong description throws InvalidValidationError at once, dropping the failures
 * gathered so far. Custom rules must be registered before a record that names them is checked.
 */
#include "errors/validator.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "errors/translator.h"
#include "common/utf8.h"

namespace veil::errors {

namespace {

std::string JoinErrors(const std::vector<FieldError>& fields) {
  std::string text;
  for (const FieldError& field : fields) {
    if (!text.empty()) text.push_back('\n');
    text += field.Error();
  }
  return text;
}

// Shared by "required" and "omitempty", so both agree on what counts as empty; a text of one space
// does not.
bool IsZero(const FieldValue& value) {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v.empty();
        } else if constexpr (std::is_same_v<V, bool>) {
          return !v;
        } else {
          return v == 0;
        }
      },
      value);
}

std::int64_t IntParam(std::string_view tag, std::string_view param) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(param.data(), param.data() + param.size(), n);
  // from_chars stops at the first character it cannot use, so "2x" is caught by the end test;
  // empty and overflowing parameters set ec.
  if (ec != std::errc() || end != param.data() + param.size()) {
    throw InvalidValidationError(fmt::format("bad parameter '{}' for rule '{}'", param, tag));
  }
  return n;
}

double FloatParam(std::string_view tag, std::string_view param) {
  // strtod needs a terminated string, which a view into the rule list does not promise. Empty text
  // is tested apart, since there end equals the start and would look fully read.
  const std::string text(param);
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) {
    throw InvalidValidationError(fmt::format("bad parameter '{}' for rule '{}'", param, tag));
  }
  return d;
}

// min and max share everything but the comparison.
template <typename Compare>
Validator::RuleFunc Bound(std::string tag, Compare compare) {
  // Text is measured in characters, so "Имя" counts 3 and passes min=3 though it takes 6 bytes.
  // The parameter is parsed on each check, as a whole number for text and integers: "min=2.5" is
  // accepted for a double but throws for those.
  return [tag = std::move(tag), compare](const FieldValue& value, std::string_view param) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      return compare(static_cast<std::int64_t>(utf8::RuneCount(*text)), IntParam(tag, param));
    }
    if (const auto* n = std::get_if<std::int64_t>(&value)) return compare(*n, IntParam(tag, param));
    if (const auto* d = std::get_if<double>(&value)) return compare(*d, FloatParam(tag, param));
    throw InvalidValidationError(fmt::format("rule '{}' cannot check a boolean", tag));
  };
}

}  // namespace

std::string FieldError::Error() const {
  return fmt::format("Key: '{}' Error:Field validation for '{}' failed on the '{}' tag", Namespace, Field, Tag);
}

// The base is initialised before fields_, so the text is joined before the vector is moved from.
ValidationErrors::ValidationErrors(std::vector<FieldError> fields)
    : Error(JoinErrors(fields)), fields_(std::move(fields)) {}

// The set is held by shared pointer because failures keep it too: an id registered later also
// shows up in failures already made.
Validator::Validator() : translations_(std::make_shared<std::set<std::uint64_t>>()) {
  rules_["required"] = [](const FieldValue& value, std::string_view) { return !IsZero(value); };
  rules_["min"] = Bound("min", [](auto actual, auto bound) { return actual >= bound; });
  rules_["max"] = Bound("max", [](auto actual, auto bound) { return actual <= bound; });
}

void Validator::RegisterValidation(std::string tag, RuleFunc rule) { rules_[std::move(tag)] = std::move(rule); }

void Validator::RegisterTagNameFunc(TagNameFunc func) { tagName_ = std::move(func); }

void Validator::RegisterTranslations(const Translator& translator) { translations_->insert(translator.Id()); }

void Validator::Struct(const StructSpec& record) const {
  std::vector<FieldError> failures;
  for (const FieldSpec& field : record.Fields) {
    std::string_view rules = field.Rules;
    while (!rules.empty()) {
      const std::size_t comma = rules.find(',');
      const std::string_view rule = rules.substr(0, comma);
      // The rest is cut off before the rule runs, so continue below moves on to the next one;
      // "required,min=2" leaves "min=2".
      rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);

      const std::size_t eq = rule.find('=');
      const std::string tag(rule.substr(0, eq));
      const std::string_view param = eq == std::string_view::npos ? std::string_view() : rule.substr(eq + 1);
      if (tag == "omitempty") {
        // Skips the rules after it, not those before: with "omitempty,min=2" an empty text passes,
        // while "a" fails because 1 < 2.
        if (IsZero(field.Value)) break;
        continue;
      }
      const auto found = rules_.find(tag);
      if (found == rules_.end()) {
        throw InvalidValidationError(fmt::format("Undefined validation function '{}' on field '{}'", tag, field.Name));
      }
      if (found->second(field.Value, param)) continue;

      std::string display = tagName_ ? tagName_(field) : std::string();
      if (display.empty()) display = field.Name;
      failures.push_back(FieldError{
          .Namespace = record.Name + "." + display,
          .StructNamespace = record.Name + "." + field.Name,
          .Field = display,
          .StructField = field.Name,
          .Tag = tag,
          .Param = std::string(param),
          .Value = field.Value,
          .TranslatedBy = translations_,
      });
      break;  // one failure per field: its first failing rule
    }
  }
  if (!failures.empty()) throw ValidationErrors(std::move(failures));
}

}  // namespace veil::errors
