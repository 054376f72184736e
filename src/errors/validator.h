#pragma once
// A small struct validator. A record makes itself checkable by describing its fields
// in a StructSpec: each field's declared name, JSON tag, rule list (as in
// "required,min=2,max=50") and current value. Provide, next to the record,
//
//   veil::errors::StructSpec ValidationSpec(const MyRecord& r);
//
// and pass the record to Validator::Validate (found by argument-dependent lookup).
//
// Standard rules: "required" (text not empty, number not zero, boolean true);
// "min=N" / "max=N" (text: length in Unicode characters; number: value). Fields are
// checked in order; for each field the first failing rule is reported.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/error.h"

namespace veil::errors {

// A field's value as the rules see it.
using FieldValue = std::variant<std::string, std::int64_t, double, bool>;

struct FieldSpec {
  std::string Name;     // declared name, e.g. "ChannelID"
  std::string JSONTag;  // e.g. "channel_id,omitempty"; empty when the field has none
  std::string Rules;    // comma-separated rules; empty means none
  FieldValue Value;
};

struct StructSpec {
  std::string Name;  // the record's type name, first part of every field path
  std::vector<FieldSpec> Fields;
};

// One failed rule of one field.
struct FieldError {
  std::string Namespace;        // record name + "." + display name
  std::string StructNamespace;  // record name + "." + declared name
  std::string Field;            // display name
  std::string StructField;      // declared name
  std::string Tag;              // the rule, e.g. "min"
  std::string Param;            // the rule's parameter, e.g. "2"
  FieldValue Value;
  // Translators whose messages the validator that made this failure has registered.
  std::shared_ptr<const std::set<std::uint64_t>> TranslatedBy;

  // "Key: '<Namespace>' Error:Field validation for '<Field>' failed on the '<Tag>' tag"
  std::string Error() const;
};

// The list of field failures of one record; its text is their Error() texts joined by
// line feeds.
class ValidationErrors : public Error {
 public:
  explicit ValidationErrors(std::vector<FieldError> fields);
  const std::vector<FieldError>& Fields() const noexcept { return fields_; }

 private:
  std::vector<FieldError> fields_;
};

// The record's description itself is wrong (unknown rule, bad parameter, a rule on a
// value type it cannot check).
class InvalidValidationError : public Error {
 public:
  using Error::Error;
};

class Translator;

class Validator {
 public:
  // A rule: whether `value` passes, given the text after "=" in the rule list.
  using RuleFunc = std::function<bool(const FieldValue& value, std::string_view param)>;
  // The name a field is shown under in failures; empty means its declared name.
  using TagNameFunc = std::function<std::string(const FieldSpec& field)>;

  // A validator with the standard rules.
  Validator();

  // Adds or replaces a rule; not safe while another thread validates.
  void RegisterValidation(std::string tag, RuleFunc rule);
  void RegisterTagNameFunc(TagNameFunc func);
  // Marks `translator`'s messages as registered for the failures of this validator.
  void RegisterTranslations(const Translator& translator);

  // Throws ValidationErrors when a rule fails, InvalidValidationError when the
  // description is wrong; returns normally otherwise.
  void Struct(const StructSpec& record) const;

  template <typename T>
  void Validate(const T& record) const {
    Struct(ValidationSpec(record));
  }

 private:
  std::unordered_map<std::string, RuleFunc> rules_;
  TagNameFunc tagName_;
  std::shared_ptr<std::set<std::uint64_t>> translations_;
};

}  // namespace veil::errors
