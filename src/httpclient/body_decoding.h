#pragma once
// Content codings of answers: the body as sent before the video API compressed it.

#include <cstddef>
#include <string>
#include <string_view>

namespace veil::httpclient {

// Decodes `body` by the answer's Content-Encoding ("gzip", "x-gzip", "deflate"; other
// codings and none leave the body as it is). Throws TransportError for a body that does
// not decode, or decodes to more than `limit` bytes.
std::string DecodeContent(std::string_view contentEncoding, std::string body, std::size_t limit);

// Whether `contentEncoding` is one of the codings decoded ("gzip", "x-gzip", "deflate",
// in any letter case, blanks around it ignored): the ones the client asks for.
bool IsDecodedCoding(std::string_view contentEncoding);

// The failure of an answer in `contentEncoding` that decodes to more than `limit` bytes.
std::string DecodedBeyondLimit(std::string_view contentEncoding, std::size_t limit);

}  // namespace veil::httpclient
