#pragma once
// Reading typed fields out of a decoded JSON object, failing on a value of the wrong
// kind as a typed decoder does: texts must be texts, integers must be integral numbers
// within 64 bits, UUIDs and date-times must have their text forms. Absent members and
// null give the empty value (or nullopt for optional fields). Member names match
// exactly, or else without regard to letter case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace veil::gateway {

class JsonReader {
 public:
  explicit JsonReader(const boost::json::object& object) : object_(object) {}
  // Throws veil::Error naming `what` when `value` is not an object.
  static JsonReader Of(const boost::json::value& value, std::string_view what);

  std::string Text(std::string_view key) const;
  std::optional<std::string> OptionalText(std::string_view key) const;
  std::int64_t Int(std::string_view key) const;
  double Float(std::string_view key) const;
  bool Bool(std::string_view key) const;
  // Canonical UUID text; the nil UUID when absent.
  std::string Uuid(std::string_view key) const;
  std::optional<std::string> OptionalUuid(std::string_view key) const;
  // RFC 3339 date-time in its canonical form; the zero time when absent.
  std::string DateTime(std::string_view key) const;
  std::optional<std::string> OptionalDateTime(std::string_view key) const;
  // The member when it is present and not null (throws when it is not an object).
  const boost::json::object* Object(std::string_view key) const;
  const boost::json::array* Array(std::string_view key) const;

 private:
  const boost::json::value* Find(std::string_view key) const;
  const boost::json::object& object_;
};

// Parses an RFC 3339 date-time ("2006-01-02T15:04:05.999999999Z07:00") and writes it
// back in canonical form: fraction without trailing zeros, "Z" for a zero offset.
// Throws veil::Error for any other form or an impossible date or time.
std::string CanonicalDateTime(std::string_view text);

// The zero date-time as written for an absent value.
inline constexpr std::string_view kZeroDateTime = "0001-01-01T00:00:00Z";

}  // namespace veil::gateway
