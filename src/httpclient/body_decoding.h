#pragma once
// Content codings of answers: the body as sent before the video API compressed it.

#include <string>
#include <string_view>

namespace veil::httpclient {

// Decodes `body` by the answer's Content-Encoding ("gzip", "x-gzip", "deflate"; other
// codings and none leave the body as it is). Throws TransportError for a body that does
// not decode.
std::string DecodeContent(std::string_view contentEncoding, std::string body);

}  // namespace veil::httpclient
