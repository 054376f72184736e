/*
 * Builds the HTTP/1.x answer in two pieces, head and body, from one Response. Both pieces ask
 * StatusHasNoBody, so the announced length and the bytes sent agree as long as the Response stays
 * unchanged between the calls. The functions share no state.
 */
#include "http/response_writing.h"

#include <array>
#include <limits>
#include <stdexcept>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "common/http1_wire.h"
#include "http/headers.h"

namespace veil::http {
namespace bhttp = boost::beast::http;
namespace {

// A field's name and value are each stored with two bytes more in 16 bits where Beast
// keeps a header.
void CheckFieldSize(std::string_view name, std::string_view value) {
  // The limit is 65535, so a name or value of 65533 bytes passes and one of 65534 throws.
  constexpr std::size_t kLimit = std::numeric_limits<std::uint16_t>::max();
  if (name.size() + 2 > kLimit) throw std::length_error("field name too large");
  if (value.size() + 2 > kLimit) throw std::length_error("field value too large");
}

// The handler's fields in the order Beast keeps them: a repeated name's later fields
// right after its earlier ones.
void AppendHandlerFields(std::string& out, const Headers& headers) {
  const auto& fields = headers.Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i].first;
    // The head adds its own Content-Length and Connection; a handler's copy would stand beside
    // them and could contradict them.
    if (IsConnectionHeader(name)) continue;
    bool seenBefore = false;
    // With fields A, B, a: A at index 0 writes A and a, B follows, and index 2 is skipped because
    // index 0 already wrote it.
    for (std::size_t j = 0; j < i && !seenBefore; ++j) seenBefore = EqualsIgnoreCase(fields[j].first, name);
    if (seenBefore) continue;
    for (std::size_t j = i; j < fields.size(); ++j) {
      if (j != i && !EqualsIgnoreCase(fields[j].first, name)) continue;
      // Measured before trimming, so surrounding blanks count towards the limit.
      CheckFieldSize(fields[j].first, fields[j].second);
      http1::AppendField(out, fields[j].first, TrimBlanks(fields[j].second));
    }
  }
}

}  // namespace

bool IsConnectionHeader(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "Upgrade", "Content-Length", "TE"};
  for (auto n : kNames) {
    if (EqualsIgnoreCase(n, name)) return true;
  }
  return false;
}

bool StatusHasNoBody(int status) noexcept { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::string_view ReasonPhrase(int status) noexcept {
  const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  return {reason.data(), reason.size()};
}

Response PlainErrorResponse(int status) {
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  response.body = fmt::format("{} {}", status, ReasonPhrase(status));
  return response;
}

std::string Http1AnswerHead(const Response& response, unsigned version, bool keepAlive) {
  // Must come before the cast to unsigned, which would turn a negative status into a huge number.
  if (response.status < 0 || response.status > 999) throw std::invalid_argument("invalid status-code");
  std::string out;
  out.reserve(256);
  http1::AppendStatusLine(out, version, static_cast<unsigned>(response.status), ReasonPhrase(response.status));
  AppendHandlerFields(out, response.headers);
  // An empty body still gets "Content-Length: 0", which tells a client on a kept connection that
  // the answer is complete.
  if (!StatusHasNoBody(response.status)) {
    http1::AppendField(out, "Content-Length", fmt::format_int(response.body.size()).c_str());
  }
  if (version < 11 && keepAlive) http1::AppendField(out, "Connection", "keep-alive");
  if (version >= 11 && !keepAlive) http1::AppendField(out, "Connection", "close");
  out += "\r\n";
  return out;
}

// The view points into `response.body`, so the Response must outlive the write.
std::string_view Http1AnswerBody(const Response& response, bool headRequest) noexcept {
  if (headRequest || StatusHasNoBody(response.status)) return {};
  return response.body;
}

}  // namespace veil::http
