#include "http/request_reader.h"

namespace veil::http {

namespace bhttp = boost::beast::http;

void RequestReader::on_request_impl(bhttp::verb, string_view method, string_view target, int version, error_code&) {
  out_.method.assign(method.data(), method.size());
  out_.target.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
}

void RequestReader::on_field_impl(bhttp::field, string_view name, string_view value, error_code&) {
  // Fields after the head are a chunked body's trailer, not request headers: credentials
  // or forwarding fields sent there must not pass as such.
  if (is_header_done()) return;
  out_.headers.Add(std::string(name), std::string(value));
}

}  // namespace veil::http
