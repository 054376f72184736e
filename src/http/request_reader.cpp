#include "http/request_reader.h"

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

}  // namespace veil::http
