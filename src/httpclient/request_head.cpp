#include "httpclient/request_head.h"

#include <stdexcept>
#include <string_view>

#include <boost/beast/core/string.hpp>

#include "common/http1_wire.h"

namespace veil::httpclient {

using http1::AppendField;

RequestHead BuildRequestHead(const Request& request, const Destination& destination) {
  using boost::beast::iequals;
  const std::string& method = request.method;
  const bool bodyMethod = method == "POST" || method == "PUT" || method == "PATCH";
  RequestHead head;
  // A body goes whenever there is one, and an empty one only for the methods that always
  // carry a body.
  head.sendsBody = method != "HEAD" && (!request.body.empty() || bodyMethod);
  if (head.sendsBody && method == "TRACE") throw std::invalid_argument("invalid request body");

  std::size_t size = method.size() + destination.target.size() + destination.hostHeader.size() + 96;
  for (const auto& [name, value] : request.headers) size += name.size() + value.size() + 4;
  std::string& out = head.bytes;
  out.reserve(size);
  out += method;
  out += ' ';
  out += destination.target;
  out += " HTTP/1.1\r\n";
  bool host = false, accept = false, acceptEncoding = false;
  for (const auto& [name, value] : request.headers) {
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) continue;
    host = host || iequals(name, "Host");
    accept = accept || iequals(name, "Accept");
    acceptEncoding = acceptEncoding || iequals(name, "Accept-Encoding");
    AppendField(out, name, value);
  }
  if (!host) AppendField(out, "Host", destination.hostHeader);
  if (!accept) AppendField(out, "Accept", "*/*");
  if (!acceptEncoding) AppendField(out, "Accept-Encoding", "gzip, deflate");
  // An empty body is announced for POST and PUT only; PATCH sends it without a length.
  if (head.sendsBody && (!request.body.empty() || method == "POST" || method == "PUT")) {
    AppendField(out, "Content-Length", std::to_string(request.body.size()));
  }
  out += "\r\n";
  return head;
}

}  // namespace veil::httpclient
