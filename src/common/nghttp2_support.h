#pragma once
// Small pieces every nghttp2 session of ours needs: header fields from strings, and the
// session's pending frames collected for one socket write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nghttp2/nghttp2.h>

namespace veil {

// A header field referring to `name` and `value`, which must outlive its submission
// (nghttp2 copies them when the frame is submitted).
inline nghttp2_nv HeaderField(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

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
