/*
 * Compares the text the server writes for an HTTP/1 answer, byte for byte, with what Boost.Beast
 * writes for the same response. The two field builders supply the headers, BeastBytes produces the
 * reference text, and the first case runs both writers over a grid of statuses, bodies, versions
 * and request kinds. The later cases state some properties outright, so those do not depend on the
 * reference.
 */
#include "http/response_writing.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "http/headers.h"

namespace veil::http {
namespace {

namespace bhttp = boost::beast::http;

// The reference leaves these fields out because the server sets connection and length itself.
// Letter case does not matter, so "te" also catches "TE".
bool DroppedByServer(std::string_view name) {
  for (std::string_view n : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade",
                             "content-length", "te"}) {
    if (EqualsIgnoreCase(n, name)) return true;
  }
  return false;
}

// With these statuses the reference gets neither a body nor a Content-Length: 101 falls in the 1xx
// range, 200 does not.
bool NoBodyStatus(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// What Beast writes for the same answer: the handler's fields inserted one by one, the
// body and its length prepared, keep-alive set for the version.
std::string BeastBytes(const Response& response, unsigned version, bool keepAlive, bool headRequest) {
  bhttp::response<bhttp::string_body> m;
  m.version(version);
  m.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers.Fields()) {
    // insert keeps earlier fields of the same name and puts the new one after the last of them, so
    // cookies added apart come out as neighbours. set would keep just the last one.
    if (!DroppedByServer(name)) m.insert(name, value);
  }
  if (!NoBodyStatus(response.status)) {
    if (headRequest) {
      // An answer to HEAD states the length the body would have had but sends no body, so the
      // length is set by hand.
      m.content_length(response.body.size());
    } else {
      m.body() = response.body;
      m.prepare_payload();
    }
  }
  // The result depends on the version set above: HTTP/1.1 needs a Connection field to say close,
  // HTTP/1.0 needs one to say keep-alive.
  m.keep_alive(keepAlive);
  std::ostringstream out;
  out << m;
  return out.str();
}

Headers PlainFields() {
  Headers h;
  h.Add("Content-Type", "application/json");
  h.Add("X-Request-Id", "abc");
  return h;
}

// Repeated names apart from each other and in other cases, blanks around values, an
// empty value, and connection headers a handler must not get through.
Headers AwkwardFields() {
  Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("Content-Type", "text/plain");
  h.Add("Connection", "upgrade");
  h.Add("set-cookie", " b=2\t");
  h.Add("X-Empty", "");
  h.Add("Content-Length", "999");
  h.Add("X-Blank", " \t ");
  h.Add("Transfer-Encoding", "chunked");
  h.Add("SET-COOKIE", "c=3");
  h.Add("keep-alive", "timeout=5");
  h.Add("te", "trailers");
  h.Add("Upgrade", "h2c");
  h.Add("Proxy-Connection", "x");
  h.Add("X-Request-Id", "r");
  h.Add("Content-type", "again");
  return h;
}

TEST(Http1AnswerHead, HeadAndBodyAreTheBytesBeastWrites) {
  const std::vector<Headers> fieldSets = {Headers{}, PlainFields(), AwkwardFields()};
  const int statuses[] = {200, 201, 204, 304, 101, 404, 299, 500};
  const std::string bodies[] = {"", R"({"a":1})"};
  // The loops make 3 * 8 * 2 * 2 * 2 * 2 = 384 answers, so the trace has to name the combination
  // that failed.
  for (std::size_t set = 0; set < fieldSets.size(); ++set) {
    for (int status : statuses) {
      for (const std::string& body : bodies) {
        for (unsigned version : {10u, 11u}) {
          for (bool keepAlive : {false, true}) {
            for (bool headRequest : {false, true}) {
              SCOPED_TRACE(::testing::Message() << "fields " << set << ", status " << status << ", body '" << body
                                                << "', HTTP/" << version << ", keep-alive " << keepAlive
                                                << ", HEAD " << headRequest);
              Response response{status, fieldSets[set], body, true};
              // The head is built without knowing about HEAD, so it must be the same for both
              // request kinds; only the body part may differ.
              const std::string ours = Http1AnswerHead(response, version, keepAlive) +
                                       std::string(Http1AnswerBody(response, headRequest));
              EXPECT_EQ(ours, BeastBytes(response, version, keepAlive, headRequest));
            }
          }
        }
      }
    }
  }
}

TEST(Http1AnswerHead, ConnectionHeadersAreTheServersOwn) {
  Response response{200, AwkwardFields(), "hello", true};
  const std::string head = Http1AnswerHead(response, 11, false);
  for (std::string_view dropped : {"upgrade", "999", "chunked", "timeout=5", "trailers", "h2c", "Proxy-Connection"}) {
    EXPECT_EQ(head.find(dropped), std::string::npos) << dropped << " in\n" << head;
  }
  // The length is that of "hello", not the handler's 999, and close comes from the false passed
  // for keep-alive.
  EXPECT_NE(head.find("\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Set-Cookie: a=1\r\nset-cookie: b=2\r\nSET-COOKIE: c=3\r\n"), std::string::npos) << head;
}

TEST(Http1AnswerHead, RefusesWhatCannotBeWritten) {
  // A status of 1000 does not fit the three digits of a status line.
  EXPECT_THROW(Http1AnswerHead(Response{1000, {}, "", true}, 11, true), std::invalid_argument);
  Headers huge;
  huge.Add("X-Huge", std::string(70000, 'x'));
  EXPECT_THROW(Http1AnswerHead(Response{200, huge, "", true}, 11, true), std::length_error);
}

TEST(Http1AnswerHead, PlainErrorNamesTheStatus) {
  const Response response = PlainErrorResponse(431);
  EXPECT_EQ(response.status, 431);
  EXPECT_EQ(response.body, "431 Request Header Fields Too Large");
  EXPECT_EQ(response.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(ReasonPhrase(299), "<unknown-status>");
}

}  // namespace
}  // namespace veil::http
