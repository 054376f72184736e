#pragma once
// The client's address as the gateway reports it (for the DLP inspection).

#include <string>

#include "http/request.h"

namespace veil::http {

// The first entry of "X-Forwarded-For" (text before the first ",", trimmed, without
// enclosing "[" "]"; the whole value when it holds no "," after its first
// character); else "X-Real-Ip" without enclosing "[" "]"; else the host part of the
// connection's remote address.
std::string RealIP(const Request& request);

}  // namespace veil::http
