#include "backend/grpc_wire.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>
#include <nghttp2/nghttp2.h>

#include "common/grpc_limits.h"
#include "common/inflate.h"
#include "common/percent_decode.h"
#include "encryption/base64.h"

namespace veil::backend::wire {

std::string Frame(std::string_view message) {
  const auto size = static_cast<std::uint32_t>(message.size());
  std::string framed;
  framed.reserve(5 + message.size());
  framed.push_back('\0');  // not compressed
  // The length goes out most significant byte first: 300 bytes give 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<char>((size >> shift) & 0xff));
  framed.append(message);
  return framed;
}

grpc::Status Unframe(std::string_view body, std::string_view encoding, std::string& message) {
  if (body.size() < 5) {
    return body.empty() ? grpc::Status(grpc::StatusCode::INTERNAL, "no message in the answer to a unary call")
                        : grpc::Status(grpc::StatusCode::INTERNAL, "incomplete message in the answer");
  }
  const bool compressed = body[0] != '\0';
  std::uint32_t size = 0;
  for (int i = 1; i <= 4; ++i) size = (size << 8) | static_cast<unsigned char>(body[static_cast<std::size_t>(i)]);
  if (body.size() - 5 < size) return {grpc::StatusCode::INTERNAL, "incomplete message in the answer"};
  if (body.size() - 5 > size) return {grpc::StatusCode::INTERNAL, "more than one message in the answer to a unary call"};
  if (!compressed) {
    message.assign(body.substr(5));
    return grpc::Status::OK;
  }
  int windowBits = 0;
  if (encoding == "gzip") {
    windowBits = 15 + 16;
  } else if (encoding == "deflate") {
    windowBits = 15;
  } else {
    return {grpc::StatusCode::INTERNAL, "compressed message without an agreed encoding"};
  }
  if (!Inflate(body.substr(5), windowBits, message, static_cast<std::size_t>(kMaxGrpcMessageSize))) {
    return {grpc::StatusCode::INTERNAL, fmt::format("the {}-compressed message does not decompress", encoding)};
  }
  return grpc::Status::OK;
}

bool IsTransportField(std::string_view key) {
  // With the connection-specific fields HTTP/2 forbids, which a server resets a stream
  // for, and content-length, which the message's own length replaces.
  static constexpr std::string_view kFields[] = {
      "content-type", "user-agent", "te", "host", "grpc-status", "grpc-message", "grpc-status-details-bin",
      "grpc-encoding", "grpc-accept-encoding", "grpc-timeout", "content-length", "connection", "keep-alive",
      "proxy-connection", "transfer-encoding", "upgrade"};
  if (key.empty() || key.front() == ':') return true;
  return std::find(std::begin(kFields), std::end(kFields), key) != std::end(kFields);
}

bool DecodeBinaryValue(std::string_view text, std::string& bytes) {
  if (text.size() % 4 == 0) return encryption::Base64DecodeInto(text, bytes);
  // Senders may leave the padding out.
  std::string padded(text);
  padded.append(4 - text.size() % 4, '=');
  return encryption::Base64DecodeInto(padded, bytes);
}

std::string EncodeTimeout(std::chrono::nanoseconds left) {
  using namespace std::chrono;
  constexpr std::int64_t kMaxValue = 99999999;
  if (left.count() <= 0) return "0n";
  struct Unit {
    nanoseconds size;
    char name;
  };
  static constexpr std::array<Unit, 6> kUnits = {{{nanoseconds(1), 'n'},
                                                  {microseconds(1), 'u'},
                                                  {milliseconds(1), 'm'},
                                                  {seconds(1), 'S'},
                                                  {minutes(1), 'M'},
                                                  {hours(1), 'H'}}};
  // Units run from finest to coarsest, so the first that fits loses the least precision. 150000001
  // ns has nine digits, so it moves on to microseconds and becomes "150001u".
  for (const Unit& unit : kUnits) {
    // Rounds up by testing the remainder; adding size - 1 before dividing could overflow for a
    // very large duration.
    const std::int64_t value = left.count() / unit.size.count() + (left.count() % unit.size.count() != 0 ? 1 : 0);
    if (value <= kMaxValue) return fmt::format("{}{}", value, unit.name);
  }
  return fmt::format("{}H", kMaxValue);
}

std::string PercentDecode(std::string_view text) {
  // gRPC's rule: a malformed escape must not cost the message.
  return *veil::PercentDecode(text, {.keepMalformed = true});
}

grpc::StatusCode CodeForHttpStatus(int status) {
  switch (status) {
    case 400: return grpc::StatusCode::INTERNAL;
    case 401: return grpc::StatusCode::UNAUTHENTICATED;
    case 403: return grpc::StatusCode::PERMISSION_DENIED;
    case 404: return grpc::StatusCode::UNIMPLEMENTED;
    case 429:
    case 502:
    case 503:
    case 504: return grpc::StatusCode::UNAVAILABLE;
    default: return grpc::StatusCode::UNKNOWN;
  }
}

grpc::Status StatusForReset(std::uint32_t http2ErrorCode, bool& neverProcessed) {
  // Assigned for every code, so the caller's earlier value never survives. In HTTP/2 a refused
  // stream is one closed before any processing.
  neverProcessed = http2ErrorCode == NGHTTP2_REFUSED_STREAM;
  grpc::StatusCode code = grpc::StatusCode::INTERNAL;
  switch (http2ErrorCode) {
    case NGHTTP2_REFUSED_STREAM: code = grpc::StatusCode::UNAVAILABLE; break;
    case NGHTTP2_CANCEL: code = grpc::StatusCode::CANCELLED; break;
    case NGHTTP2_ENHANCE_YOUR_CALM: code = grpc::StatusCode::RESOURCE_EXHAUSTED; break;
    case NGHTTP2_INADEQUATE_SECURITY: code = grpc::StatusCode::PERMISSION_DENIED; break;
    default: break;
  }
  return {code, fmt::format("stream reset by the server with HTTP/2 error code {}", http2ErrorCode)};
}

}  // namespace veil::backend::wire
