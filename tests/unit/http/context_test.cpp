// How a handler's JSON answers are written: decoded answers with their members sorted by
// name, records with a fixed member order (the error bodies) as they were built.
#include "http/context.h"

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "errors/service.h"
#include "errors/validation_util.h"

namespace veil::http {
namespace {

TEST(Context, JsonSortsMembersWhileJsonRecordKeepsTheirOrder) {
  const errors::Service errorsService(errors::NewValidationUtil().second);
  boost::asio::io_context io;
  struct Case {
    const char* what;
    boost::json::value body;
    std::string sorted;
    std::string asBuilt;
  } cases[] = {
      {"a validation error", errorsService.NewCustomValidationError("channel_id", "unknown").ToJSON(),
       R"({"code":400,"message":"Неправильный запрос","validation_errors":[{"message":"unknown","path":"channel_id"}]})",
       R"({"code":400,"message":"Неправильный запрос","validation_errors":[{"path":"channel_id","message":"unknown"}]})"},
      {"members built against the order of their names", boost::json::object{{"zeta", 1}, {"alpha", 2}},
       R"({"alpha":2,"zeta":1})", R"({"zeta":1,"alpha":2})"},
  };
  for (const auto& c : cases) {
    Context sorted(Request{}, io.get_executor(), false);
    sorted.JSON(400, c.body);
    EXPECT_EQ(sorted.response().body, c.sorted + "\n") << c.what;
    Context record(Request{}, io.get_executor(), false);
    record.JSONRecord(400, c.body);
    EXPECT_EQ(record.response().body, c.asBuilt + "\n") << c.what;
    EXPECT_EQ(record.response().status, 400);
    EXPECT_EQ(record.response().headers.Get("Content-Type"), "application/json");
  }
}

}  // namespace
}  // namespace veil::http
