#include "http/request_reader.h"

#include <boost/beast/http/error.hpp>

namespace veil::http {

namespace bhttp = boost::beast::http;

void RequestReader::on_request_impl(bhttp::verb, string_view method, string_view target, int version, error_code&) {
  out_.method.assign(method.data(), method.size());
  out_.target.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
}

void RequestReader::on_field_impl(bhttp::field name, string_view nameText, string_view value, error_code&) {
  if (name == bhttp::field::transfer_encoding) hasTransferEncoding_ = true;
  if (name == bhttp::field::expect && !hasExpect_) {
    hasExpect_ = true;
    expect_.assign(value.data(), value.size());
  }
  if (name == bhttp::field::host && !hasHost_) {
    hasHost_ = true;
    host_.assign(value.data(), value.size());
  }
  out_.headers.Add(std::string(nameText), std::string(value));
}

void RequestReader::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) {
  // The parser has already held an announced length to the body limit.
  if (!length) return;
  if (*length > out_.body.max_size()) {
    ec = bhttp::error::buffer_overflow;
    return;
  }
  out_.body.reserve(static_cast<std::size_t>(*length));
}

std::size_t RequestReader::on_body_impl(string_view body, error_code&) {
  out_.body.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestReader::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  out_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace veil::http
