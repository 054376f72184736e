#pragma once
// An HTTP/1 request read straight into a Request: the parser hands the request line, each
// field and each piece of the body over as they come, with no message of Beast's own (a
// node for every field) to copy from afterwards. What the connection decides on before
// the body (the framing, an expected 100-continue) is kept aside.

#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "http/request.h"

namespace veil::http {

class RequestReader final : public boost::beast::http::basic_parser<true> {
 public:
  // Writes method, target, headers and body into `out`, which must outlive the reader.
  explicit RequestReader(Request& out) : out_(out) {}

  unsigned Version() const { return version_; }
  // Whether a Transfer-Encoding field came (the framing is then the parser's chunked()).
  bool HasTransferEncoding() const { return hasTransferEncoding_; }
  // The first Expect and Host fields' values; empty when absent.
  const std::string& Expect() const { return expect_; }
  const std::string& Host() const { return host_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  Request& out_;
  unsigned version_ = 11;
  bool hasTransferEncoding_ = false;
  bool hasExpect_ = false;
  bool hasHost_ = false;
  std::string expect_;
  std::string host_;
};

}  // namespace veil::http
