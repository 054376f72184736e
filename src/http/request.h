#pragma once
// One HTTP request as the server received it, the same for HTTP/1.1 and HTTP/2.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "http/headers.h"
#include "http/target.h"

namespace veil::http {

struct Request {
  std::string method;          // as received, e.g. "GET" (case kept)
  std::string target;          // the raw request target, path and query as received
  std::string path;            // percent-decoded path, starting with "/"
  std::string rawQuery;        // the text after "?", undecoded
  QueryParams query;           // decoded query parameters
  Headers headers;             // request headers; for HTTP/2 without pseudo-headers
  std::string body;            // the whole body
  std::optional<std::uint64_t> contentLength;  // declared body length; nullopt when unknown (chunked)
  boost::asio::ip::tcp::endpoint remote;       // the peer of the connection
  std::string proto;           // "HTTP/1.1", "HTTP/1.0" or "HTTP/2.0"
  std::string host;            // the host as the client named it (Host or :authority)
  bool tls = false;            // whether the connection is TLS
};

}  // namespace veil::http
