#include "httpclient/response_reader.h"

namespace veil::httpclient {
namespace {

// Answers carry about a dozen fields; one allocation instead of growing 1, 2, 4, 8, 16.
constexpr std::size_t kUsualFieldCount = 16;

}  // namespace

void ResponseReader::on_response_impl(int code, string_view, int, error_code&) {
  // An interim answer (1xx) read before leaves nothing behind.
  out_.status = code;
  out_.headers.clear();
  out_.headers.reserve(kUsualFieldCount);
  out_.body.clear();
}

void ResponseReader::on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) {
  out_.headers.emplace_back(std::string(name), std::string(value));
}

}  // namespace veil::httpclient
