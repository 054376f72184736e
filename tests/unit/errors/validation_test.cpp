/*
 * Takes records and hand-written field descriptions through the validator, from rule strings to
 * the translated messages in an error body. A failed check is thrown as ValidationErrors, which
 * Service::NewValidationError turns into path and message pairs with the help of the translator.
 * Validator and translator come together from NewValidationUtil, and failures raised by a
 * separately built Validator stay in English. A description that is itself wrong raises
 * InvalidValidationError instead and yields no field list. The two custom rules, for slugs and
 * passwords, are also called directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "errors/service.h"
#include "errors/validation_util.h"
#include "errors/validator.h"

namespace veil::errors {
namespace {

// A record shaped like the gateway's request records.
struct SignUp {
  std::string Password;
  std::string PasswordConfirm;
  std::string Slug;
  std::string Value;
  std::string ChannelID;
  std::int64_t Limit = 0;
};

// Ties each member to its field name, JSON key, comma-separated rules and current value. The
// entries fix the order in which failures are reported, and the rules of an entry are tried from
// left to right. Text after a comma in the key, such as omitempty, does not reach the reported
// path. With an empty key the path is the field name in snake case, so ChannelID gives channel_id.
StructSpec ValidationSpec(const SignUp& r) {
  return {"SignUp",
          {
              {"Password", "password", "required,PasswordValidation", r.Password},
              {"PasswordConfirm", "password_confirm,omitempty", "required", r.PasswordConfirm},
              {"Slug", "slug", "SlugValidation", r.Slug},
              {"Value", "value", "required,min=2,max=50", r.Value},
              {"ChannelID", "", "required", r.ChannelID},
              {"Limit", "limit", "min=1,max=30", r.Limit},
          }};
}

// Passes every rule of the description, so a test can spoil one field and know that any failure
// comes from that change. The values follow the order of the members in SignUp.
SignUp Valid() { return {"secret1", "secret1", "my-room_1.a", "ok", "c-1", 18}; }

struct Failure {
  std::string path;
  std::string message;
};

// Runs the gateway's validator and turns the failure into a body's field list.
std::vector<Failure> Failures(const SignUp& record) {
  const auto [validator, translator] = NewValidationUtil();
  const Service service(translator);
  try {
    // Validate reports failure only by throwing; a normal return leads to the empty list at the
    // end.
    validator.Validate(record);
  } catch (const std::exception& e) {
    std::vector<Failure> out;
    for (const auto& f : service.NewValidationError(e).ValidationErrors) out.push_back({f.Path, f.Message});
    return out;
  }
  return {};
}

TEST(ValidationTest, ValidRecordPasses) { EXPECT_TRUE(Failures(Valid()).empty()); }

// The label in a message is the Russian name for the field if there is one; otherwise it is the
// JSON key, as for limit, or the field name when the key is empty. The same min and max rules are
// worded as a character count for texts and as a comparison for numbers. SlugValidation has no
// Russian wording, so its English text remains, but with the Russian label in place of the field
// name.
TEST(ValidationTest, RussianMessagesAndLabels) {
  struct Case {
    std::string name;
    // Lambdas without captures convert to this plain function pointer; each one spoils a single
    // field.
    void (*mutate)(SignUp&);
    Failure expected;
  };
  const Case cases[] = {
      {"required with label", [](SignUp& r) { r.Password.clear(); }, {"password", "Пароль обязательное поле"}},
      {"label of a two-word key", [](SignUp& r) { r.PasswordConfirm.clear(); },
       {"password_confirm", "Подтверждение пароля обязательное поле"}},
      {"no JSON key keeps the field name", [](SignUp& r) { r.ChannelID.clear(); },
       {"channel_id", "ChannelID обязательное поле"}},
      {"min, few", [](SignUp& r) { r.Value = "я"; }, {"value", "Значение должен содержать минимум 2 символа"}},
      {"max, many", [](SignUp& r) { r.Value = std::string(51, 'x'); },
       {"value", "Значение должен содержать максимум 50 символов"}},
      {"number min", [](SignUp& r) { r.Limit = 0; }, {"limit", "limit должен быть больше или равно 1"}},
      {"number max", [](SignUp& r) { r.Limit = 31; }, {"limit", "limit должен быть меньше или равно 30"}},
      {"custom rule keeps the English text", [](SignUp& r) { r.Slug = "My Room"; },
       {"slug", "Key: 'SignUp.Адрес' Error:Field validation for 'Адрес' failed on the 'SlugValidation' tag"}},
  };
  for (const auto& c : cases) {
    SignUp record = Valid();
    c.mutate(record);
    const std::vector<Failure> got = Failures(record);
    // Stops the test on a wrong count, because the next lines index the first element.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].path, c.expected.path) << c.name;
    EXPECT_EQ(got[0].message, c.expected.message) << c.name;
  }
}

// Failures come in the order of the description, and a field contributes one at most, from its
// first failing rule.
TEST(ValidationTest, EveryFailedFieldInOrderFirstFailingRuleOnly) {
  SignUp record = Valid();
  record.Password.clear();  // fails "required"; PasswordValidation is not reported as well
  record.Value.clear();     // fails "required" before "min"
  const std::vector<Failure> got = Failures(record);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "Пароль обязательное поле");
  EXPECT_EQ(got[1].message, "Значение обязательное поле");
}

// Bounds apply to characters, not UTF-8 bytes. Counted in bytes, the fifty letters below would be
// 100 and break max=50, and the single "я" in the table of messages would be 2 and wrongly meet
// min=2.
TEST(ValidationTest, LengthsCountUnicodeCharacters) {
  SignUp record = Valid();
  record.Value = "яё";  // 4 bytes, 2 characters
  EXPECT_TRUE(Failures(record).empty());
  record.Value = std::string();
  for (int i = 0; i < 50; ++i) record.Value += "ж";  // 100 bytes, 50 characters
  EXPECT_TRUE(Failures(record).empty());
}

// The noun depends on the last two digits: 11 to 14 take "символов"; otherwise a final 1 takes
// "символ", a final 2 to 4 "символа" and the rest "символов". So 111 ends in 11 and gives
// "символов", while 1001 ends in 01 and gives "символ".
TEST(ValidationTest, RussianPluralForms) {
  const std::pair<int, std::string> cases[] = {
      {1, "1 символ"},     {2, "2 символа"},     {4, "4 символа"},   {5, "5 символов"},
      {11, "11 символов"}, {12, "12 символов"},  {21, "21 символ"},  {22, "22 символа"},
      {111, "111 символов"}, {1001, "1001 символ"},
  };
  const auto [validator, translator] = NewValidationUtil();
  for (const auto& [n, expected] : cases) {
    // An empty text is shorter than any positive minimum.
    const StructSpec spec{"R", {{"Name", "name", "min=" + std::to_string(n), std::string()}}};
    try {
      validator.Validate(spec);
      // Records the failure without leaving the test, so the remaining numbers are still tried.
      ADD_FAILURE() << "min=" << n << " must fail";
    } catch (const ValidationErrors& e) {
      EXPECT_EQ(translator.Translate(e.Fields().at(0)), "Имя должен содержать минимум " + expected);
    }
  }
}

// Translation depends on which validator raised the failure, not just on the rule: min has a
// Russian text, yet a failure from a plain Validator passes through the translator unchanged and
// shows the raw field name.
TEST(ValidationTest, FailuresOfAnotherValidatorKeepTheEnglishText) {
  const auto [custom, translator] = NewValidationUtil();
  const Validator plain;  // standard rules, no translations, no display names
  const StructSpec spec{"SearchChannelRequest", {{"Value", "value", "required,min=2,max=50", std::string("x")}}};
  try {
    plain.Struct(spec);
    FAIL() << "min=2 must fail";
  } catch (const ValidationErrors& e) {
    ASSERT_EQ(e.Fields().size(), 1u);
    EXPECT_EQ(translator.Translate(e.Fields()[0]),
              "Key: 'SearchChannelRequest.Value' Error:Field validation for 'Value' failed on the 'min' tag");
    EXPECT_STREQ(e.what(), "Key: 'SearchChannelRequest.Value' Error:Field validation for 'Value' failed on the 'min' tag");
  }
}

// An unknown rule name or a parameter that is not a number is a mistake in the description, not in
// the data. It is thrown as its own type, and the service answers with a 400 that has no field
// list.
TEST(ValidationTest, AWrongDescriptionIsNotAFieldList) {
  const auto [validator, translator] = NewValidationUtil();
  const StructSpec unknownRule{"R", {{"Name", "name", "uuid", std::string("x")}}};
  const StructSpec badParam{"R", {{"Name", "name", "min=two", std::string("x")}}};
  EXPECT_THROW(validator.Validate(unknownRule), InvalidValidationError);
  EXPECT_THROW(validator.Validate(badParam), InvalidValidationError);
  try {
    validator.Validate(unknownRule);
  } catch (const std::exception& e) {
    const JSONError body = Service(translator).NewValidationError(e);
    EXPECT_EQ(body.Code, 400);
    EXPECT_TRUE(body.ValidationErrors.empty());
  }
}

// Small Latin letters, digits, dot, underscore and hyphen are accepted. An empty text passes, so a
// field that must be filled needs "required" as well. A value that is not text fails.
TEST(ValidationTest, SlugValidation) {
  const std::pair<std::string, bool> cases[] = {
      {"my-room_1.a", true}, {"", true},       {"._-", true},  {"abc123", true},
      {"My-room", false},    {"my room", false}, {"a/b", false}, {"ёлка", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(SlugValidation(text), ok) << text;
  EXPECT_FALSE(SlugValidation(std::int64_t{1}));
}

// One letter and one digit of any script are enough, and the rule sets no minimum length: two
// characters can pass. Other symbols count as neither, so "!@#$ 1" fails for want of a letter.
TEST(ValidationTest, PasswordValidation) {
  const std::pair<std::string, bool> cases[] = {
      {"abc1", true},   {"пароль7", true}, {"Ж٣", true},  // Arabic-Indic digit counts as a number
      {"12345", false}, {"letters", false}, {"", false},   {"!@#$ 1", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(PasswordValidation(text), ok) << text;
  EXPECT_FALSE(PasswordValidation(true));
}

}  // namespace
}  // namespace veil::errors
