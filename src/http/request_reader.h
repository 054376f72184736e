#pragma once
// An HTTP/1 request read straight into a Request: the parser hands the request line, each
// field and the body over as they come, with no message of Beast's own (a node for every
// field) to copy from afterwards.

#include "common/http1_parser_into.h"
#include "http/request.h"

namespace veil::http {

class RequestReader final : public http1::ParserInto<true> {
 public:
  // Writes method, target, headers and body into `out`, which must outlive the reader.
  explicit RequestReader(Request& out) : ParserInto(out.body), out_(out) {}

  // The HTTP version of the request line: 10 or 11.
  unsigned Version() const { return version_; }

 private:
  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override;

  Request& out_;
  unsigned version_ = 11;
};

}  // namespace veil::http
