#pragma once
// A blocking HTTP/1.1 call for the tests (one connection per call).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

namespace veil::standin::testing {

struct HttpReply {
  int status = 0;
  std::string contentType;
  std::string body;
  boost::json::value json() const;  // throws when the body is not JSON
};

HttpReply Call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "",
               const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace veil::standin::testing
