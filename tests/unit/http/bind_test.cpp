/*
 * Drives BindJSON over whole requests and compares what it binds, written back as JSON text, or
 * the status of the HttpError it throws. The first table covers how the content type picks a
 * reader, when a body is read at all and when the query joins in. The second passes a list of
 * BoundField entries, which changes the rules for text formats: unlisted names are dropped and
 * integer fields become JSON numbers.
 */
#include "http/bind.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_error.h"
#include "json/writer.h"

namespace veil::http {
namespace {

// One request and its outcome. When wantStatus is not 0 the binding must throw and wantJSON is not
// looked at.
struct BindCase {
  std::string name;
  std::string method;
  std::string query;
  std::string contentType;  // empty: header absent
  std::string body;
  // Given apart from the body because it decides whether the body is read: the text/plain row with
  // no length binds {} where the same type with length 5 gets 415.
  std::optional<std::uint64_t> length;  // nullopt: unknown (chunked)
  int wantStatus;                       // 0: bound
  std::string wantJSON;
};

// Repeated names resolve by format: a=1&b=x+y&a=2 keeps the form's first a, "1", and multipart
// does the same, while the XML record keeps its last, "2". The query fills in names the body
// lacks, for GET and DELETE but not for POST.
TEST(BindJSON, ReadsBodiesByContentType) {
  const BindCase cases[] = {
      {"json object", "POST", "", "application/json", R"({"a":1,"b":"x"})", 15, 0, R"({"a":1,"b":"x"})"},
      {"json with parameters", "POST", "", " application/json ; charset=utf-8", R"({"a":1})", 7, 0, R"({"a":1})"},
      {"json array", "POST", "", "application/json", "[1,2]", 5, 0, "[1,2]"},
      {"json null binds nothing", "GET", "k=v", "application/json", "null", 4, 0, R"({"k":"v"})"},
      {"form", "POST", "", "application/x-www-form-urlencoded", "a=1&b=x+y&a=2", 13, 0, R"({"a":"1","b":"x y"})"},
      {"xml", "POST", "", "application/xml", "<r><a>1</a><b>x</b><a>2</a></r>", 31, 0, R"({"a":"2","b":"x"})"},
      {"xml as text", "POST", "", "text/xml; charset=utf-8", "<r><a>1</a></r>", 15, 0, R"({"a":"1"})"},
      {"broken xml", "POST", "", "application/xml", "<r><a>1</r>", 11, 400, ""},
      {"multipart", "POST", "", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b\r\n"
       "Content-Disposition: form-data; name=\"a\"\r\n\r\n2\r\n--b--\r\n",
       111, 0, R"({"a":"1"})"},
      {"multipart without a boundary", "POST", "", "multipart/form-data", "--b--", 5, 400, ""},
      {"multipart of another boundary", "POST", "", "multipart/form-data; boundary=c", "--b--", 5, 400, ""},
      {"form with broken parameters", "POST", "", "application/x-www-form-urlencoded; charset", "a=1", 3, 400, ""},
      {"body wins over query for forms too", "GET", "a=q&k=v", "application/x-www-form-urlencoded", "a=b", 3, 0,
       R"({"a":"b","k":"v"})"},
      {"plain text", "POST", "", "text/plain", "hello", 5, 415, ""},
      {"no content type", "POST", "", "", "{}", 2, 415, ""},
      {"json prefix only", "POST", "", "application/json-patch", "{}", 2, 415, ""},
      {"broken json", "POST", "", "application/json", "{\"a\":", 5, 400, ""},
      {"json: the first value only", "POST", "", "application/json", R"({"a":1} {"b":2} x)", 17, 0, R"({"a":1})"},
      {"json: white space only", "POST", "", "application/json", " \n", 2, 400, ""},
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
        // ADD_FAILURE records a failure without throwing, so a binding that wrongly succeeds is
        // reported and the loop moves on to the next row.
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

TEST(BindJSON, TextsNameFieldsByKeyOrDeclaredNameAndFillIntegersAsNumbers) {
  // Key written to the result, declared name also accepted in the input, and whether the text is
  // turned into an integer. ObjectType in XML therefore comes out as object_type.
  const std::vector<BoundField> fields = {
      {"page", "Page", true}, {"limit", "Limit", true}, {"object_type", "ObjectType", false}};
  struct Case {
    std::string name;
    std::string contentType;
    std::string body;
    std::optional<std::string> wantJSON;  // nullopt: 400
  };
  // Empty integer text counts as 0, so limit= gives 0. One sign is allowed: %2B7 decodes to +7 and
  // gives 7, while +-5 is refused. 9223372036854775808 is one past the largest signed 64-bit
  // value, hence 400. Blanks around a number are dropped for XML but refused in a form, where
  // page=+3+ decodes to " 3 ".
  const Case cases[] = {
      // Names no field binds are not kept (a body may hold millions of them).
      {"form", "application/x-www-form-urlencoded", "page=2&limit=&value=7", R"({"limit":0,"page":2})"},
      {"signs, names in any letter case", "application/x-www-form-urlencoded", "Page=%2B7&LIMIT=-5",
       R"({"limit":-5,"page":7})"},
      {"declared names, as an XML encoder of the record writes them", "application/xml",
       "<GetSuggestionsRequest><ObjectType>channel</ObjectType><Text>ab</Text><Page>4</Page></GetSuggestionsRequest>",
       R"({"object_type":"channel","page":4})"},
      {"a form's first value, whichever name it came by", "application/x-www-form-urlencoded",
       "objecttype=a&object_type=b&page=1&PAGE=x", R"({"object_type":"a","page":1})"},
      {"xml trimmed", "application/xml", "<r><page>\n 3 \n</page><limit></limit></r>", R"({"limit":0,"page":3})"},
      {"form not trimmed", "application/x-www-form-urlencoded", "page=+3+", std::nullopt},
      {"not a number", "application/x-www-form-urlencoded", "page=2x", std::nullopt},
      {"two signs", "application/x-www-form-urlencoded", "page=%2B-5", std::nullopt},
      {"a sign alone", "application/xml", "<r><page>-</page></r>", std::nullopt},
      {"a fraction", "application/xml", "<r><page>1.5</page></r>", std::nullopt},
      {"beyond 64 bits", "application/x-www-form-urlencoded", "limit=9223372036854775808", std::nullopt},
      {"json keeps its own kinds", "application/json", R"({"page":"2"})", R"({"page":"2"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.method = "POST";
    r.headers.Add("Content-Type", c.contentType);
    r.body = c.body;
    r.contentLength = c.body.size();
    if (!c.wantJSON) {
      try {
        BindJSON(r, fields);
        ADD_FAILURE() << "binding succeeded";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.Status(), 400);
      }
      continue;
    }
    EXPECT_EQ(veil::json::Write(BindJSON(r, fields)), *c.wantJSON + "\n");
  }
  Request query;
  query.method = "GET";
  query.query = QueryParams::Parse("limit=30&page=x");
  // One bad integer refuses the whole binding, even though limit=30 is valid.
  EXPECT_THROW(BindJSON(query, fields), HttpError);
  query.query = QueryParams::Parse("limit=30");
  // Fields absent from the input stay absent: page is not filled in with 0.
  EXPECT_EQ(veil::json::Write(BindJSON(query, fields)), R"({"limit":30})" "\n");
}

}  // namespace
}  // namespace veil::http
