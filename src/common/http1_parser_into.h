#pragma once
// What Beast HTTP/1 parsers reading straight into our own request and answer types share:
// the body goes into a string as it comes, chunked or not. Room for an announced length
// is taken ahead, at most 1 MiB of it, so that a length a peer only claims takes no
// memory it does not send. The derived reader takes the start line and the fields.

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

namespace veil::http1 {

template <bool isRequest>
class ParserInto : public boost::beast::http::basic_parser<isRequest> {
 protected:
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;

  // Appends the body to `body`, which must outlive the parser.
  explicit ParserInto(std::string& body) : body_(body) {}

 private:
  static constexpr std::uint64_t kMostReservedAhead = 1 << 20;

  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) body_.reserve(static_cast<std::size_t>(std::min(*length, kMostReservedAhead)));
  }
  std::size_t on_body_impl(string_view piece, error_code&) override { return Append(piece); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view piece, error_code&) override { return Append(piece); }
  void on_finish_impl(error_code&) override {}

  std::size_t Append(string_view piece) {
    body_.append(piece.data(), piece.size());
    return piece.size();
  }

  std::string& body_;
};

}  // namespace veil::http1
