#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/container/small_vector.hpp>

#include "common/scratch.h"

namespace veil::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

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

// The most AppendNumber writes: "-" and 17 significant digits with a point, zeros and
// an exponent ("-0.000001234567890123456", "-1.2345678901234567e-308").
constexpr std::size_t kNumberBound = 32;

// Length of the valid UTF-8 sequence starting at s[i], or 0 when s[i] does not start one
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char b1 = byte(i + 1);
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char b1 = byte(i + 1);
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Bytes written as they are: printable ASCII except the escaped and HTML-sensitive ones.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

// The index of the first byte at or after `i` that is not written as it is.
std::size_t SkipPlain(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes at a time while none of them needs attention.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // As signed bytes, control characters and every non-ASCII byte are below the blank.
    __m128i attention = _mm_cmplt_epi8(bytes, space);
    attention = _mm_or_si128(attention, _mm_cmpeq_epi8(bytes, quote));
    attention = _mm_or_si128(attention, _mm_cmpeq_epi8(bytes, backslash));
    attention = _mm_or_si128(attention, _mm_cmpeq_epi8(bytes, less));
    attention = _mm_or_si128(attention, _mm_cmpeq_epi8(bytes, greater));
    attention = _mm_or_si128(attention, _mm_cmpeq_epi8(bytes, ampersand));
    if (const int mask = _mm_movemask_epi8(attention); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  while (i < s.size() && kPlainBytes[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

void WriteString(std::string_view s, Sink& out) {
  // Room for the text as it stands and its quotes; escapes make room for themselves, so
  // that a long text never takes more than it is written as.
  out.Reserve(s.size() + 2);
  out.Put('"');
  std::size_t i = 0;
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  const auto flush = [&] {
    out.Reserve(i - plain + kEscapeBound + 1);  // the run, an escape after it, the closing quote
    out.Put(s.substr(plain, i - plain));
  };
  while (i < s.size()) {
    i = SkipPlain(s, i);
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"': out.Put("\\\""); break;
        case '\\': out.Put("\\\\"); break;
        case '\n': out.Put("\\n"); break;
        case '\r': out.Put("\\r"); break;
        case '\t': out.Put("\\t"); break;
        default:
          out.Put("\\u00");
          out.Put(kHex[c >> 4]);
          out.Put(kHex[c & 0x0F]);
      }
      plain = ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(s, i);
    if (length == 0) {
      flush();
      out.Put("\\ufffd");
      plain = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end lines in JavaScript source.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush();
      out.Put(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      plain = i;
      continue;
    }
    i += length;
  }
  flush();
  out.Put('"');
}

// Room for what separates two members or elements: a comma, the line feed and indent of
// an indented layout, and the ": " after a name.
std::size_t SeparatorBound(int depth) { return 4 + static_cast<std::size_t>(depth) * 2; }

// Writes a line feed and the indent of `depth`, in room reserved by the caller.
void Newline(Sink& out, int depth) {
  out.Put('\n');
  out.PutRepeated(' ', static_cast<std::size_t>(depth) * 2);
}

void WriteValue(const boost::json::value& v, const WriteOptions& options, int depth, Sink& out);

void WriteObject(const boost::json::object& object, const WriteOptions& options, int depth, Sink& out) {
  out.Reserve(SeparatorBound(depth));
  if (object.empty()) {
    out.Put("{}");
    return;
  }
  // Room on the stack for the members of most objects.
  boost::container::small_vector<const boost::json::key_value_pair*, 32> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  if (!options.preserveOrder) {
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      // char_traits<char> compares as unsigned bytes.
      return std::string_view(a->key().data(), a->key().size()) < std::string_view(b->key().data(), b->key().size());
    });
  }
  out.Put('{');
  bool first = true;
  for (const auto* member : members) {
    out.Reserve(SeparatorBound(depth + 1));
    if (!first) out.Put(',');
    first = false;
    if (options.indent) Newline(out, depth + 1);
    WriteString(std::string_view(member->key().data(), member->key().size()), out);
    out.Reserve(SeparatorBound(depth + 1));
    out.Put(options.indent ? ": " : ":");
    WriteValue(member->value(), options, depth + 1, out);
  }
  out.Reserve(SeparatorBound(depth));
  if (options.indent) Newline(out, depth);
  out.Put('}');
}

void WriteArray(const boost::json::array& array, const WriteOptions& options, int depth, Sink& out) {
  out.Reserve(SeparatorBound(depth));
  if (array.empty()) {
    out.Put("[]");
    return;
  }
  out.Put('[');
  bool first = true;
  for (const auto& element : array) {
    out.Reserve(SeparatorBound(depth + 1));
    if (!first) out.Put(',');
    first = false;
    if (options.indent) Newline(out, depth + 1);
    WriteValue(element, options, depth + 1, out);
  }
  out.Reserve(SeparatorBound(depth));
  if (options.indent) Newline(out, depth);
  out.Put(']');
}

void AppendNumber(double value, Sink& out);

void WriteValue(const boost::json::value& v, const WriteOptions& options, int depth, Sink& out) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out.Reserve(4);
      out.Put("null");
      break;
    case boost::json::kind::bool_:
      out.Reserve(5);
      out.Put(v.get_bool() ? "true" : "false");
      break;
    case boost::json::kind::int64: AppendNumber(static_cast<double>(v.get_int64()), out); break;
    case boost::json::kind::uint64: AppendNumber(static_cast<double>(v.get_uint64()), out); break;
    case boost::json::kind::double_: AppendNumber(v.get_double(), out); break;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      WriteString(std::string_view(s.data(), s.size()), out);
      break;
    }
    case boost::json::kind::array: WriteArray(v.get_array(), options, depth, out); break;
    case boost::json::kind::object: WriteObject(v.get_object(), options, depth, out); break;
  }
}

// Integers up to 2^53 are doubles exactly, and the shortest digits that read back to such
// a double, padded with zeros, are the integer's own digits.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

void AppendInteger(std::int64_t value, Sink& out) {
  char buffer[24];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.Put(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

void AppendNumber(double value, Sink& out) {
  out.Reserve(kNumberBound);
  if (!std::isfinite(value)) {
    out.Put("null");  // JSON has no form for them (as JSON.stringify does)
    return;
  }
  if (value == 0) {
    out.Put('0');  // also -0
    return;
  }
  if (std::abs(value) <= kExactIntegerLimit && std::trunc(value) == value) {
    AppendInteger(static_cast<std::int64_t>(value), out);
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>((ec == std::errc() ? end : buffer) - buffer));
  if (!text.empty() && text.front() == '-') {
    out.Put('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  char digitBuffer[24];
  std::size_t k = 0;  // number of significant digits
  digitBuffer[k++] = text[0];
  for (std::size_t i = 2; i < e; ++i) digitBuffer[k++] = text[i];  // skip the '.'
  const std::string_view digits(digitBuffer, k);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

  // ECMAScript: value = digits × 10^(n − k), with k digits.
  const int n = exponent + 1;
  const int digitCount = static_cast<int>(k);
  if (digitCount <= n && n <= 21) {
    out.Put(digits);
    out.PutRepeated('0', static_cast<std::size_t>(n - digitCount));
  } else if (0 < n && n <= 21) {
    out.Put(digits.substr(0, static_cast<std::size_t>(n)));
    out.Put('.');
    out.Put(digits.substr(static_cast<std::size_t>(n)));
  } else if (-6 < n && n <= 0) {
    out.Put("0.");
    out.PutRepeated('0', static_cast<std::size_t>(-n));
    out.Put(digits);
  } else {
    out.Put(digits[0]);
    if (k > 1) {
      out.Put('.');
      out.Put(digits.substr(1));
    }
    out.Put('e');
    out.Put(n - 1 < 0 ? '-' : '+');
    char exponentText[8];
    const auto written = std::to_chars(exponentText, exponentText + sizeof exponentText, std::abs(n - 1)).ptr;
    out.Put(std::string_view(exponentText, static_cast<std::size_t>(written - exponentText)));
  }
}

}  // namespace

std::string Write(const boost::json::value& value, WriteOptions options) {
  // Written into a buffer each thread keeps and copied out once at its final size: a
  // fresh string grown to a common answer's size was allocated and copied several times.
  thread_local std::string scratch;
  const ScratchTrim trim{scratch};
  Sink out(scratch);
  WriteValue(value, options, 0, out);
  out.Reserve(1);
  out.Put('\n');
  return std::string(out.Text());
}

std::string FormatNumber(double value) {
  std::string storage;
  Sink out(storage);
  AppendNumber(value, out);
  return std::string(out.Text());
}

}  // namespace veil::json
