#pragma once
// An HTTP/1 answer read straight into a Response: the parser hands each field and each
// piece of the body to the response as it comes, with no message of Beast's own (a node
// for every field) to copy from afterwards.

#include <cstdint>

#include <boost/beast/http/basic_parser.hpp>

#include "httpclient/http_client.h"

namespace veil::httpclient {

class ResponseReader final : public boost::beast::http::basic_parser<false> {
 public:
  // Writes into `out`, which must outlive the reader.
  explicit ResponseReader(Response& out) : out_(out) {}

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  Response& out_;
};

}  // namespace veil::httpclient
