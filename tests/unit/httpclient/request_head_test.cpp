/*
 * Checks the exact bytes of an HTTP/1.1 request head and the flag that says whether a body follows
 * it. Each case pairs a request with a fixed destination, which supplies the target and the Host
 * value, and compares the whole head, so order, spelling and line ends all count. The cases cover
 * how method and body decide on Content-Length, how the caller's headers mix with the default
 * ones, and which request is refused.
 */
#include "httpclient/request_head.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace veil::httpclient {
namespace {

// The Host value here must stay the same as the one written out in kDefaults.
Destination To(std::string target) {
  return {.tls = false, .host = "api", .port = "8080", .hostHeader = "api:8080", .target = std::move(target)};
}

// Stands after the caller's own headers and before Content-Length. It is a plain pointer, so each
// expected text has to start with a std::string for + to work.
constexpr const char* kDefaults = "Host: api:8080\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\n";

TEST(RequestHead, LinesAndLengthFollowTheMethodAndBody) {
  const struct {
    std::string name;
    // The second member stays empty in these cases: the target in the request line comes from the
    // destination.
    Request request;
    std::string head;
    bool sendsBody;
  } cases[] = {
      {"GET without body: no length", {"GET", "", {{"X-Id", "7"}}, ""},
       std::string("GET /v1/x?a=1 HTTP/1.1\r\nX-Id: 7\r\n") + kDefaults + "\r\n", false},
      {"GET with a body sends it", {"GET", "", {}, "abc"},
       std::string("GET /v1/x?a=1 HTTP/1.1\r\n") + kDefaults + "Content-Length: 3\r\n\r\n", true},
      {"POST with an empty body announces it", {"POST", "", {}, ""},
       std::string("POST /v1/x?a=1 HTTP/1.1\r\n") + kDefaults + "Content-Length: 0\r\n\r\n", true},
      {"PUT with an empty body announces it", {"PUT", "", {}, ""},
       std::string("PUT /v1/x?a=1 HTTP/1.1\r\n") + kDefaults + "Content-Length: 0\r\n\r\n", true},
      {"PATCH with an empty body: no length", {"PATCH", "", {}, ""},
       std::string("PATCH /v1/x?a=1 HTTP/1.1\r\n") + kDefaults + "\r\n", true},
      {"PATCH with a body", {"PATCH", "", {}, "{}"},
       std::string("PATCH /v1/x?a=1 HTTP/1.1\r\n") + kDefaults + "Content-Length: 2\r\n\r\n", true},
      {"HEAD never sends its body", {"HEAD", "", {}, "ignored"},
       std::string("HEAD /v1/x?a=1 HTTP/1.1\r\n") + kDefaults + "\r\n", false},
      {"OPTIONS without body: no length", {"OPTIONS", "", {}, ""},
       std::string("OPTIONS /v1/x?a=1 HTTP/1.1\r\n") + kDefaults + "\r\n", false},
      {"an unknown method as written", {"purge", "", {}, ""},
       std::string("purge /v1/x?a=1 HTTP/1.1\r\n") + kDefaults + "\r\n", false},
  };
  for (const auto& c : cases) {
    const RequestHead head = BuildRequestHead(c.request, To("/v1/x?a=1"));
    EXPECT_EQ(head.bytes, c.head) << c.name;
    // The flag is not the same as having a Content-Length: PATCH with an empty body sets it but
    // announces no length.
    EXPECT_EQ(head.sendsBody, c.sendsBody) << c.name;
  }
}

TEST(RequestHead, OwnHeadersStayInOrderAndFramingHeadersAreDropped) {
  // Names are matched in any case: "host", "ACCEPT" and "accept-encoding" each take the place of a
  // default, and the lower-case "transfer-encoding" is still dropped. Both X-Multi lines stay, in
  // their given places.
  const Request request{"POST",
                        "",
                        {{"host", "given:1"},
                         {"Content-Length", "999"},
                         {"X-Multi", "1"},
                         {"transfer-encoding", "chunked"},
                         {"ACCEPT", "application/json"},
                         {"X-Multi", "2"},
                         {"accept-encoding", "identity"}},
                        "{\"a\":1}"};
  // The given length of 999 gives way to the real one: {"a":1} has 7 bytes.
  EXPECT_EQ(BuildRequestHead(request, To("/")).bytes,
            "POST / HTTP/1.1\r\nhost: given:1\r\nX-Multi: 1\r\nACCEPT: application/json\r\nX-Multi: 2\r\n"
            "accept-encoding: identity\r\nContent-Length: 7\r\n\r\n");
}

TEST(RequestHead, TraceWithABodyIsRefused) {
  // Only the body makes TRACE fail; the same request without one is built on the next line.
  EXPECT_THROW(BuildRequestHead({"TRACE", "", {}, "x"}, To("/")), std::invalid_argument);
  EXPECT_FALSE(BuildRequestHead({"TRACE", "", {}, ""}, To("/")).sendsBody);
}

}  // namespace
}  // namespace veil::httpclient
