#pragma once
// Writing HTTP/1.x messages ourselves: the start line and header block are built in one
// buffer, byte for byte as Beast's serializer writes them, and go out with the body as a
// second buffer. Beast's own serializer walks its buffer views one range at a time and
// costs several times as much for the same bytes.

#include <array>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace veil::http1 {

// Appends one header line, "Name: value\r\n".
void AppendField(std::string& out, std::string_view name, std::string_view value);
// Appends "HTTP/x.y ### reason\r\n".
void AppendStatusLine(std::string& out, unsigned version, unsigned code, std::string_view reason);

// Two buffers as a sequence of their own type. Asio writes a std::array of two buffers
// by a path of its own that goes on with an emptied first buffer once the head is out;
// over TLS, Beast's record-gathering stream then writes nothing, which ends the write
// with the body unsent. The general path drops the buffers already written.
struct HeadAndBodyBuffers {
  std::array<boost::asio::const_buffer, 2> buffers;
  const boost::asio::const_buffer* begin() const { return buffers.data(); }
  const boost::asio::const_buffer* end() const { return buffers.data() + buffers.size(); }
};

// Writes `head` and then `body`, both of which must stay alive until the write ends:
// the write to co_await, giving (error, bytes written). Not a coroutine of its own, so a
// message costs no frame beyond the write's.
template <class Stream>
auto WriteHeadAndBody(Stream& stream, std::string_view head, std::string_view body) {
  const HeadAndBodyBuffers buffers{{boost::asio::buffer(head.data(), head.size()),
                                    boost::asio::buffer(body.data(), body.size())}};
  return boost::asio::async_write(stream, buffers, boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace veil::http1
