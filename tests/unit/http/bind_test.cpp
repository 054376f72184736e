#include "http/bind.h"

#include <optional>

#include <gtest/gtest.h>

#include "http/http_error.h"
#include "json/writer.h"

namespace veil::http {
namespace {

struct BindCase {
  std::string name;
  std::string method;
  std::string query;
  std::string contentType;  // empty: header absent
  std::string body;
  std::optional<std::uint64_t> length;  // nullopt: unknown (chunked)
  int wantStatus;                       // 0: bound
  std::string wantJSON;
};

TEST(BindJSON, ReadsBodiesByContentType) {
  const BindCase cases[] = {
      {"json object", "POST", "", "application/json", R"({"a":1,"b":"x"})", 15, 0, R"({"a":1,"b":"x"})"},
      {"json with parameters", "POST", "", " application/json ; charset=utf-8", R"({"a":1})", 7, 0, R"({"a":1})"},
      {"json array", "POST", "", "application/json", "[1,2]", 5, 0, "[1,2]"},
      {"json null binds nothing", "GET", "k=v", "application/json", "null", 4, 0, R"({"k":"v"})"},
      {"form", "POST", "", "application/x-www-form-urlencoded", "a=1&b=x+y&a=2", 13, 0, R"({"a":"1","b":"x y"})"},
      {"plain text", "POST", "", "text/plain", "hello", 5, 415, ""},
      {"no content type", "POST", "", "", "{}", 2, 415, ""},
      {"json prefix only", "POST", "", "application/json-patch", "{}", 2, 415, ""},
      {"broken json", "POST", "", "application/json", "{\"a\":", 5, 400, ""},
      {"chunked body is not read", "POST", "", "text/plain", "ignored", std::nullopt, 0, "{}"},
      {"empty body is not read", "POST", "", "text/plain", "", 0, 0, "{}"},
      {"query bound for GET", "GET", "q=1&q=2&r=x", "", "", 0, 0, R"({"q":"1","r":"x"})"},
      {"query bound for DELETE", "DELETE", "q=1", "", "", 0, 0, R"({"q":"1"})"},
      {"query not bound for POST", "POST", "q=1", "", "", 0, 0, "{}"},
      {"body wins over query", "GET", "a=q&k=v", "application/json", R"({"a":"b"})", 9, 0, R"({"a":"b","k":"v"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.method = c.method;
    r.query = QueryParams::Parse(c.query);
    if (!c.contentType.empty()) r.headers.Add("Content-Type", c.contentType);
    r.body = c.body;
    r.contentLength = c.length;
    if (c.wantStatus != 0) {
      try {
        BindJSON(r);
        ADD_FAILURE() << "binding succeeded";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.Status(), c.wantStatus);
        if (c.wantStatus == 415) {
          EXPECT_EQ(e.Message(), "Unsupported Media Type");
        }
      }
      continue;
    }
    EXPECT_EQ(veil::json::Write(BindJSON(r)), c.wantJSON + "\n");
  }
}

}  // namespace
}  // namespace veil::http
