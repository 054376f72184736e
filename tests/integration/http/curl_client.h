#pragma once
// A small blocking HTTP client for tests (libcurl's easy interface).

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veil::http::testing {

enum class Protocol { Http1, Https1, Http2 };

struct ClientRequest {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent with its length
  bool unknownLength = false;       // send `body` without announcing its length (chunked on HTTP/1.1)
};

struct ClientAnswer {
  long status = 0;
  long httpVersion = 0;  // 11 or 20
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::vector<std::string> namesAsSent;                       // the same names as they came

  // The first value of `name` (lower case), or nullopt.
  std::optional<std::string> Header(const std::string& name) const;
  // Every value of `name` (lower case).
  std::vector<std::string> Headers(const std::string& name) const;
};

// Sends `request` to 127.0.0.1:`port`; `caPem` is trusted for HTTPS. Fails the test
// (ADD_FAILURE) and returns status 0 when the transfer fails.
ClientAnswer Send(Protocol protocol, unsigned short port, const ClientRequest& request, const std::string& caPem = {});

}  // namespace veil::http::testing
