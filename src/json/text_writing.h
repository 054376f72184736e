#pragma once
// The pieces every JSON text of the service is written from: the output buffer, texts
// (quoted and escaped) and numbers. Shared by the writer of values and the writer that
// works straight from a JSON text, so that both write byte for byte alike.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace veil::json::detail {

// The text being written, in a buffer that callers size with Reserve before writing a
// bounded piece unchecked: answers are written a byte or a few at a time, and a
// capacity check on every one of those writes cost as much as the writing itself.
class Sink {
 public:
  explicit Sink(std::string& storage) : storage_(storage) { Repoint(0); }

  void Reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - cursor_) < bytes) Grow(bytes);
  }
  void Put(char c) { *cursor_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(cursor_, text.data(), text.size());
    cursor_ += text.size();
  }
  void PutRepeated(char c, std::size_t count) {
    std::memset(cursor_, c, count);
    cursor_ += count;
  }
  std::string_view Text() const { return {storage_.data(), static_cast<std::size_t>(cursor_ - storage_.data())}; }

 private:
  // Out of line, so that Reserve stays small enough to be inlined at every write.
  [[gnu::noinline]] void Grow(std::size_t bytes) {
    const std::size_t used = static_cast<std::size_t>(cursor_ - storage_.data());
    storage_.resize(std::max({storage_.size() * 2, used + bytes, std::size_t{256}}));
    Repoint(used);
  }
  void Repoint(std::size_t used) {
    cursor_ = storage_.data() + used;
    end_ = storage_.data() + storage_.size();
  }

  std::string& storage_;  // its whole size is room to write in; Text() is what was written
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

// The longest escape written for one character ("\u00XX", "\ufffd", "\u2028").
constexpr std::size_t kEscapeBound = 6;

// Length of the valid UTF-8 sequence starting at s[i], or 0 when s[i] does not start one
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// The index of the first byte at or after `i` that is not written as it is: a control
// character, '"', '\\', one of "<>&", or a byte of a multi-byte UTF-8 sequence.
std::size_t SkipPlain(std::string_view s, std::size_t i);

// Whether the three bytes at s[i] are U+2028 or U+2029 (written escaped: they end lines
// in JavaScript source).
inline bool IsLineSeparator(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
}

// A text, quoted, with the escapes described in writer.h.
void WriteString(std::string_view s, Sink& out);

// A number as the double nearest it, in ECMAScript's shortest form (writer.h).
void AppendNumber(double value, Sink& out);

}  // namespace veil::json::detail
