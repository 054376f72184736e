#pragma once
// Collecting what an nghttp2 session has to send, for one socket write.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nghttp2/nghttp2.h>

namespace veil {

// Appends the session's pending frames to `out` until it has nothing more or `out` holds
// `limit` bytes; false when the session failed.
inline bool AppendSessionOutput(nghttp2_session* session, std::string& out, std::size_t limit = 65536) {
  while (out.size() < limit) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session, &data);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace veil
