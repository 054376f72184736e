#pragma once
// The pieces of gRPC's HTTP/2 mapping that the event-loop unary client needs: message
// framing, the "grpc-timeout" header, the "grpc-message" escaping and the status a
// non-gRPC HTTP answer stands for.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

namespace veil::backend::wire {

// `message` behind the five-byte length prefix of an uncompressed gRPC message.
std::string Frame(std::string_view message);

// The one message of a unary answer's body, decompressed by the answer's "grpc-encoding"
// ("gzip", "deflate"; none or "identity" for an uncompressed message). Anything else (a
// short or long body, a compressed message of another or no encoding, or one that does
// not inflate, more than one message) is a failed call with code Internal.
grpc::Status Unframe(std::string_view body, std::string_view encoding, std::string& message);

// The value of "grpc-timeout" for the time left: at most eight digits, rounded up to
// the next unit that fits (n, u, m, S, M, H).
std::string EncodeTimeout(std::chrono::nanoseconds left);

// "grpc-message" is percent-encoded on the wire; malformed escapes stay as they are.
std::string PercentDecode(std::string_view text);

// Fields of the transport and the status rather than of the caller: pseudo-headers,
// content-type, content-length, user-agent, te, host, grpc-timeout, the encodings, the
// status fields and HTTP/1's connection-specific fields (connection, keep-alive,
// proxy-connection, transfer-encoding, upgrade). "host" is the HTTP/1 spelling of the
// :authority a connection sets itself.
bool IsTransportField(std::string_view key);

// The bytes of a "-bin" value: base64, with or without padding. False when it is not.
bool DecodeBinaryValue(std::string_view text, std::string& bytes);

// The status of a call whose answer was an HTTP status other than 200.
grpc::StatusCode CodeForHttpStatus(int status);

// The status of a call whose stream the server reset before its trailers (an HTTP/2
// error code), and whether the server never processed it (safe to send again).
grpc::Status StatusForReset(std::uint32_t http2ErrorCode, bool& neverProcessed);

}  // namespace veil::backend::wire
