#pragma once
// The start line and header block of an outbound HTTP/1.1 request, built straight into
// one buffer: the request's own headers in order (framing headers dropped, since the
// framing follows the body actually sent), then Host, Accept and Accept-Encoding unless
// the request has them, then Content-Length when a body goes along.

#include <string>

#include "httpclient/destination.h"
#include "httpclient/http_client.h"

namespace veil::httpclient {

struct RequestHead {
  std::string bytes;
  bool sendsBody = false;  // the request's body follows the head
};

// Throws std::invalid_argument for a TRACE request with a body, which HTTP forbids.
RequestHead BuildRequestHead(const Request& request, const Destination& destination);

}  // namespace veil::httpclient
