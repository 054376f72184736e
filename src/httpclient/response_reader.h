#pragma once
// An HTTP/1 answer read straight into a Response: the parser hands each field and the body
// to the response as they come, with no message of Beast's own (a node for every field)
// to copy from afterwards.

#include "common/http1_parser_into.h"
#include "httpclient/http_client.h"

namespace veil::httpclient {

class ResponseReader final : public http1::ParserInto<false> {
 public:
  // Writes into `out`, which must outlive the reader.
  explicit ResponseReader(Response& out) : ParserInto(out.body), out_(out) {}

 private:
  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override;

  Response& out_;
};

}  // namespace veil::httpclient
