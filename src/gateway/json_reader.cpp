/*
 * Reads typed fields from a parsed JSON object and throws when a value has the wrong kind. The
 * typed readers go through Find, which treats a null member like an absent one, so each only has
 * to choose its empty value and check the kind. UUIDs and date-times are first read as text, then
 * parsed and written back in one canonical form. A reader refers to the object without copying it,
 * so the JSON value must outlive the reader and the pointers it returns.
 */
#include "gateway/json_reader.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "backend/models/uuid.h"
#include "common/error.h"
#include "http/headers.h"

namespace veil::gateway {
namespace {

std::string_view KindName(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

// Only builds the error; the caller throws it. The message names the field and the kind found but
// leaves the value itself out.
Error Mismatch(std::string_view key, const boost::json::value& value, std::string_view wanted) {
  return Error(fmt::format("field {}: cannot decode {} as {}", key, KindName(value), wanted));
}

// Reads exactly `count` digits, so a sign, a blank or a short text fails. The error text here and
// in Expect can stay empty because CanonicalDateTime replaces it with its own message.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) throw Error("");
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') throw Error("");
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

void Expect(std::string_view text, std::size_t at, char c) {
  if (at >= text.size() || text[at] != c) throw Error("");
}

// `month` must already be within 1 to 12, as it indexes the table. The century rule makes 2000 a
// leap year but not 1900.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string CanonicalDateTime(std::string_view text) {
  try {
    const int year = Digits(text, 0, 4);
    Expect(text, 4, '-');
    const int month = Digits(text, 5, 2);
    Expect(text, 7, '-');
    const int day = Digits(text, 8, 2);
    Expect(text, 10, 'T');
    const int hour = Digits(text, 11, 2);
    Expect(text, 13, ':');
    const int minute = Digits(text, 14, 2);
    Expect(text, 16, ':');
    const int second = Digits(text, 17, 2);
    // The month is tested before DaysIn is called, and the short-circuit keeps a bad month away
    // from its table. A leap second (60) is refused.
    if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 || minute > 59 || second > 59) {
      throw Error("");
    }
    // 19 is the length of "2006-01-02T15:04:05", the fixed part read above.
    std::size_t at = 19;
    std::string fraction;
    if (at < text.size() && text[at] == '.') {
      ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') fraction.push_back(text[at++]);
      if (fraction.empty()) throw Error("");
      // Cutting comes before trimming, so zeros exposed by the cut go too: "1200000009" becomes
      // "120000000" and then "12". A fraction of only zeros ends up empty, and its point is left
      // out below.
      fraction.resize(std::min<std::size_t>(fraction.size(), 9));  // nanoseconds: further digits are cut
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
    std::string offset;
    if (at < text.size() && text[at] == 'Z') {
      offset = "Z";
      ++at;
    } else {
      if (at >= text.size() || (text[at] != '+' && text[at] != '-')) throw Error("");
      const int hours = Digits(text, at + 1, 2);
      Expect(text, at + 3, ':');
      const int minutes = Digits(text, at + 4, 2);
      if (hours > 23 || minutes > 59) throw Error("");
      // "+00:00" and "-00:00" both become "Z". Another offset, such as "+05:30", is kept as its
      // six characters, and the time is not shifted to UTC.
      offset = hours == 0 && minutes == 0 ? "Z" : std::string(text.substr(at, 6));
      at += 6;
    }
    // Anything left after the offset makes the whole text invalid.
    if (at != text.size()) throw Error("");
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{}", year, month, day, hour, minute, second,
                       fraction.empty() ? "" : ".", fraction, offset);
  } catch (const Error&) {
    throw Error(fmt::format("parsing time \"{}\" as RFC 3339: invalid form", text));
  }
}

JsonReader JsonReader::Of(const boost::json::value& value, std::string_view what) {
  // null decodes into a record as nothing at all: every field keeps its empty value.
  static const boost::json::object kNothing;
  // The static empty object lives as long as the program, so the reader's reference to it cannot
  // dangle.
  if (value.is_null()) return JsonReader(kNothing);
  if (!value.is_object()) throw Error(fmt::format("cannot decode {} as {}", KindName(value), what));
  return JsonReader(value.get_object());
}

const boost::json::value* JsonReader::Find(std::string_view key) const {
  // An exact name wins even when its value is null: for {"name": null, "Name": "x"}, looking up
  // "name" finds the null member and reports it absent. Only without an exact name does the scan
  // run, taking the first member that matches regardless of case.
  const boost::json::value* found = object_.if_contains(boost::json::string_view(key.data(), key.size()));
  if (!found) {
    for (const auto& member : object_) {
      if (http::EqualsIgnoreCase(std::string_view(member.key().data(), member.key().size()), key)) {
        found = &member.value();
        break;
      }
    }
  }
  return found && !found->is_null() ? found : nullptr;
}

// Absent, null and "" all give the empty string here; OptionalText tells "" apart from the other
// two.
std::string JsonReader::Text(std::string_view key) const { return OptionalText(key).value_or(std::string()); }

std::optional<std::string> JsonReader::OptionalText(std::string_view key) const {
  const auto* value = Find(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw Mismatch(key, *value, "text");
  return std::string(value->get_string());
}

std::int64_t JsonReader::Int(std::string_view key) const {
  const auto* value = Find(key);
  if (!value) return 0;
  if (value->is_int64()) return value->get_int64();
  // Unsigned values are accepted up to 9223372036854775807, so the cast cannot overflow. One more,
  // or a number stored as a double such as 3.0, throws.
  if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->get_uint64());
  }
  throw Mismatch(key, *value, "a 64-bit integer");
}

double JsonReader::Float(std::string_view key) const {
  const auto* value = Find(key);
  if (!value) return 0;
  // Integers are accepted too and converted, so very large ones may lose their lowest digits.
  if (!value->is_number()) throw Mismatch(key, *value, "a number");
  return value->to_number<double>();
}

bool JsonReader::Bool(std::string_view key) const {
  const auto* value = Find(key);
  if (!value) return false;
  if (!value->is_bool()) throw Mismatch(key, *value, "a boolean");
  return value->get_bool();
}

std::string JsonReader::Uuid(std::string_view key) const {
  // The nil UUID stands in only for an absent or null member; text that is present, even when
  // empty, goes through ParseUUID.
  return OptionalUuid(key).value_or(backend::models::UUIDText(boost::uuids::uuid{}));
}

std::optional<std::string> JsonReader::OptionalUuid(std::string_view key) const {
  auto text = OptionalText(key);
  if (!text) return std::nullopt;
  return backend::models::UUIDText(backend::models::ParseUUID(*text));
}

std::string JsonReader::DateTime(std::string_view key) const {
  // An empty text is not treated as absent: it reaches CanonicalDateTime, which throws because no
  // year can be read.
  return OptionalDateTime(key).value_or(std::string(kZeroDateTime));
}

std::optional<std::string> JsonReader::OptionalDateTime(std::string_view key) const {
  auto text = OptionalText(key);
  if (!text) return std::nullopt;
  return CanonicalDateTime(*text);
}

const boost::json::object* JsonReader::Object(std::string_view key) const {
  const auto* value = Find(key);
  if (!value) return nullptr;
  if (!value->is_object()) throw Mismatch(key, *value, "an object");
  // The pointer leads into the source object. An empty object gives a non-null pointer, so callers
  // can tell it from an absent member; Array works the same way.
  return &value->get_object();
}

const boost::json::array* JsonReader::Array(std::string_view key) const {
  const auto* value = Find(key);
  if (!value) return nullptr;
  if (!value->is_array()) throw Mismatch(key, *value, "an array");
  return &value->get_array();
}

}  // namespace veil::gateway
