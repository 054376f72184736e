#include "json/text_writing.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veil::json::detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The most AppendNumber writes: "-" and 17 significant digits with a point, zeros and
// an exponent ("-0.000001234567890123456", "-1.2345678901234567e-308").
constexpr std::size_t kNumberBound = 32;

}  // namespace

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

namespace {

// Bytes written as they are: printable ASCII except the escaped and HTML-sensitive ones.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

#if defined(__SSE2__)
// Bit k set when byte k of the sixteen at `p` needs attention. The five marks pair up to
// save compares: '"' (0x22) and '&' (0x26) are the bytes that read 0x26 with bit 2 set,
// '<' (0x3c) and '>' (0x3e) those that read 0x3e with bit 1 set.
inline unsigned Attention16(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // As signed bytes, control characters and every non-ASCII byte are below the blank.
  __m128i attention = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
  attention = _mm_or_si128(attention,
                           _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26)));
  attention = _mm_or_si128(attention,
                           _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3e)));
  attention = _mm_or_si128(attention, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(attention));
}
#endif

}  // namespace

// Sixteen bytes at a time; the last bytes of a text of at least sixteen are looked at as
// the text's last sixteen, those before `i` left out. (Thirty-two at a time with AVX2 took
// fewer instructions but more time: answers through the gateway got slower.)
std::size_t SkipPlain(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    if (const unsigned mask = Attention16(s.data() + i); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
  if (i == s.size()) return i;
  if (s.size() >= 16) {
    const std::size_t last = s.size() - 16;
    const unsigned mask = Attention16(s.data() + last) >> (i - last);
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : s.size();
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
    if (length == 3 && IsLineSeparator(s, i)) {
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

namespace {

// Integers up to 2^53 are doubles exactly, and the shortest digits that read back to such
// a double, padded with zeros, are the integer's own digits.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

void AppendInteger(std::int64_t value, Sink& out) {
  char buffer[24];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.Put(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

}  // namespace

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

}  // namespace veil::json::detail
