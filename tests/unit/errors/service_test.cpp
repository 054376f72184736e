/*
 * Checks the error bodies that Service builds: the code, the text chosen by language, and the
 * optional lists of validation errors and additional fields. Bodies are compared both as JSONError
 * fields and as the JSON that ToJSON makes of them, where the order of keys counts and empty lists
 * are absent. ToSnakeCase is tested here too, on its own table of names.
 */
#include "errors/service.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "errors/snake_case.h"
#include "errors/validation_util.h"

namespace veil::errors {
namespace {

// Only the translator half of the pair is needed here; the validator is dropped because these
// tests hand failures to the service directly.
Service MakeService() { return Service(NewValidationUtil().second); }

// Boost.JSON iterates members in insertion order, so comparing this list checks the order of the
// keys as well as their presence.
std::vector<std::string> Keys(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

struct MessageCase {
  int code;
  std::string language;
  // Empty where the chosen language has no text for the code: 502 has none in Russian, 299 has
  // none in English.
  std::string expected;
};

// Only the exact string "en-EN" selects English. A different case, a leading space, a shorter tag,
// "en-US" and an empty language all fall back to Russian.
TEST(ErrorsServiceTest, NewJSONErrorPicksTheLanguage) {
  const MessageCase cases[] = {
      {401, "en-EN", "Unauthorized"},
      {401, "en-US", "Вы не авторизованы"},
      {401, "en", "Вы не авторизованы"},
      {401, "EN-EN", "Вы не авторизованы"},
      {401, " en-EN", "Вы не авторизованы"},
      {401, "", "Вы не авторизованы"},
      {400, "ru", "Неправильный запрос"},
      {403, "", "Запрещено"},
      {404, "", "Объект не найден"},
      {422, "", "Ошибка валидации"},
      {429, "", "Слишком много запросов"},
      {500, "", "Внутренняя ошибка сервера"},
      {400, "en-EN", "Bad Request"},
      {403, "en-EN", "Forbidden"},
      {404, "en-EN", "Not Found"},
      {422, "en-EN", "Unprocessable Entity"},
      {429, "en-EN", "Too Many Requests"},
      {500, "en-EN", "Internal Server Error"},
      {502, "ru", ""},  // no Russian default
      {502, "en-EN", "Bad Gateway"},
      {418, "en-EN", "I'm a teapot"},
      {299, "en-EN", ""},  // unassigned code
  };
  const Service service = MakeService();
  for (const auto& c : cases) {
    const JSONError body = service.NewJSONError(c.code, c.language);
    EXPECT_EQ(body.Code, c.code);
    EXPECT_EQ(body.Message, c.expected) << c.code << " " << c.language;
    EXPECT_TRUE(body.ValidationErrors.empty());
    EXPECT_TRUE(body.AdditionalFields.empty());
  }
}

TEST(ErrorsServiceTest, BodyWritesOnlyCodeAndMessageWhenNothingElse) {
  const JSONError body = MakeService().NewJSONError(502, "");
  const boost::json::object json = body.ToJSON();
  // Empty lists leave no key behind, whereas an empty message is still written as "message":"".
  EXPECT_EQ(Keys(json), (std::vector<std::string>{"code", "message"}));
  EXPECT_EQ(boost::json::serialize(json), R"({"code":502,"message":""})");
}

// The caller supplies both texts, Russian before English, and the language rule is the same as for
// the default messages: "de" gets the Russian one. The extra fields are optional and add a key
// only when given.
TEST(ErrorsServiceTest, NewCustomError) {
  const Service service = MakeService();
  const JSONError english = service.NewCustomError(400, "en-EN", "неверный запрос", "bad request");
  EXPECT_EQ(english.Code, 400);
  EXPECT_EQ(english.Message, "bad request");
  EXPECT_EQ(Keys(english.ToJSON()), (std::vector<std::string>{"code", "message"}));

  const JSONError russian = service.NewCustomError(500, "de", "неверный запрос", "bad request", {{"trace", "x1"}});
  EXPECT_EQ(russian.Code, 500);
  EXPECT_EQ(russian.Message, "неверный запрос");
  const boost::json::object json = russian.ToJSON();
  EXPECT_EQ(Keys(json), (std::vector<std::string>{"code", "message", "additional_fields"}));
  EXPECT_EQ(json.at("additional_fields").as_object().at("trace").as_string(), "x1");
}

// An exception that is not a validation failure still gives a 400 with the default Russian text,
// and its own text "broken body" does not appear in the message.
TEST(ErrorsServiceTest, NewValidationErrorOfAnyOtherFailureHasNoList) {
  const JSONError body = MakeService().NewValidationError(std::runtime_error("broken body"));
  EXPECT_EQ(body.Code, 400);
  EXPECT_EQ(body.Message, "Неправильный запрос");
  EXPECT_TRUE(body.ValidationErrors.empty());
  EXPECT_EQ(Keys(body.ToJSON()), (std::vector<std::string>{"code", "message"}));
}

TEST(ErrorsServiceTest, NewCustomValidationError) {
  const JSONError body = MakeService().NewCustomValidationError("channel_id", "неизвестный канал");
  EXPECT_EQ(body.Code, 400);
  EXPECT_EQ(body.Message, "Неправильный запрос");
  // Serialized text is compared, so the order of keys is fixed too, including path before message
  // inside the list entry.
  EXPECT_EQ(boost::json::serialize(body.ToJSON()),
            R"({"code":400,"message":"Неправильный запрос","validation_errors":[{"path":"channel_id","message":"неизвестный канал"}]})");
}

// An underscore goes before a capital that follows a small letter or digit, and before the last
// capital of a run when a small letter follows it: HTTPServer splits before the S of Server, while
// ID stays whole. A digit does not start a new word, hence page2_limit.
TEST(ErrorsServiceTest, SnakeCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"PasswordConfirm", "password_confirm"}, {"HTTPServer", "http_server"}, {"userID", "user_id"},
      {"ID", "id"},                           {"SuggestTsvector", "suggest_tsvector"},
      {"JSONData", "json_data"},              {"already_snake", "already_snake"},
      {"ChannelID", "channel_id"},            {"Value", "value"},
      {"Page2Limit", "page2_limit"},          {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ToSnakeCase(name), expected) << name;
}

}  // namespace
}  // namespace veil::errors
