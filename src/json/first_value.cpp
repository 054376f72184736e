#include "json/first_value.h"

#include <cmath>
#include <string>


#include "common/error.h"
#include "json/parse_limits.h"
#include "json/value_parser.h"

namespace veil::json {
namespace {

// The four hex digits of a "\u" escape at `at` (the backslash), or -1.
int EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with every escape of an unpaired surrogate written as "\ufffd"; nullopt when
// it has none. Backslashes stand only inside strings, so escapes are found without
// following the grammar.
std::optional<std::string> WithLoneSurrogatesReplaced(std::string_view text) {
  bool replaced = false;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int unit = EscapedUnit(text, i);
    if (unit < 0) {  // another escape: copied whole, so that "\\u" stays a backslash and a u
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (IsHigh(unit) && IsLow(EscapedUnit(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 12;
      continue;
    }
    if (IsHigh(unit) || IsLow(unit)) {
      out += "\\ufffd";
      replaced = true;
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  if (!replaced) return std::nullopt;
  return out;
}

// Whether `value` holds a number beyond the range of a double. The parser reads one as
// an infinity, which no JSON text can carry: written again it would become null, and the
// client's number would be lost on the way.
bool HoldsInfinity(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_: return std::isinf(value.get_double());
    case boost::json::kind::array:
      for (const boost::json::value& item : value.get_array()) {
        if (HoldsInfinity(item)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const boost::json::key_value_pair& member : value.get_object()) {
        if (HoldsInfinity(member.value())) return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace

std::optional<boost::json::value> DecodeFirstValue(std::string_view text, boost::json::storage_ptr storage) {
  // Only the white space JSON allows may come before the value; a form feed or a
  // no-break space there makes the text no JSON.
  const std::size_t start = text.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(start);
  unsigned char scratch[2048];  // the parser's own stack, for all but deeply nested texts
  ValueParser parser(ParseOptions(), scratch, sizeof scratch);
  parser.Reset(storage);
  boost::system::error_code ec;
  parser.WriteSome(rest, ec);
  if (ec) {
    // The parser refuses such escapes, mostly as a plain syntax error. Rare, so the
    // search for them is paid only here.
    if (const std::optional<std::string> replaced = WithLoneSurrogatesReplaced(rest)) {
      parser.Reset(std::move(storage));
      ec = {};
      parser.WriteSome(*replaced, ec);
    }
  }
  if (ec) throw Error("decode JSON: " + ec.message());
  boost::json::value value = parser.Release();
  if (HoldsInfinity(value)) throw Error("decode JSON: a number beyond the range of a double");
  return value;
}

}  // namespace veil::json
