#include "httpclient/response_reader.h"

#include <algorithm>

namespace veil::httpclient {
namespace {

// Room taken up front for a body of announced length; a larger one grows as it arrives,
// so that a length the peer only claims takes no memory it does not send.
constexpr std::uint64_t kMostReservedAhead = 1 << 20;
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

void ResponseReader::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  if (length) out_.body.reserve(static_cast<std::size_t>(std::min(*length, kMostReservedAhead)));
}

std::size_t ResponseReader::on_body_impl(string_view body, error_code&) {
  out_.body.append(body.data(), body.size());
  return body.size();
}

std::size_t ResponseReader::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  out_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace veil::httpclient
