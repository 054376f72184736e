/*
 * Converts between nanosecond durations and text such as "1m30s". Parsing reads an optional sign
 * and then number-and-unit pairs, adding each pair to an unsigned total; formatting builds its
 * text from the smallest unit leftwards. Both work on the unsigned magnitude and deal with the
 * sign separately, because the most negative value has a magnitude of 2^63, one more than the
 * largest positive one.
 */
#include "config/duration.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "common/error.h"
#include "common/quote.h"

namespace veil::config {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the most negative value

std::optional<std::uint64_t> UnitValue(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  // The micro sign and the Greek letter mu look alike but are different code points; both are
  // accepted.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void Invalid(std::string_view original) {
  throw Error("time: invalid duration " + Quote(original));
}

// Consumes leading digits into an integer; nullopt on overflow past 2^63.
std::optional<std::uint64_t> LeadingInt(std::string_view& s) {
  std::uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Two checks are needed. This one keeps x * 10 within 64 bits; the one after the addition
    // catches the last digit, as when 922337203685477580 is followed by a 9 and lands just above
    // 2^63.
    if (x > kLimit / 10) return std::nullopt;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kLimit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Consumes leading fraction digits; digits beyond what fits are dropped.
void LeadingFraction(std::string_view& s, std::uint64_t& value, double& scale) {
  value = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Once the value is full, further digits are still consumed, so that the unit after them is
    // found, but they change neither value nor scale.
    if (overflow) continue;
    if (value > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    value = y;
    // Scale grows only with digits that were kept, so value / scale is the fraction: "25" gives 25
    // and 100.
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool IsBareInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Puts the last `precision` digits of v in front of `out` as a fraction and
// leaves the integer part in v; trailing zeros and an empty fraction are dropped.
void FormatFraction(std::string& out, std::uint64_t& v, int precision) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(v % 10);
    // Digits come out lowest first, so zeros are skipped until the first other digit has been
    // seen. With v = 1500 and precision 3, two zeros are dropped, ".5" is put in front of `out`
    // and v becomes 1.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
}

void FormatInteger(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

Duration ParseDuration(std::string_view text) {
  const std::string_view original = text;
  if (IsBareInteger(text)) {
    // Plain numbers are nanoseconds; reuse the unit path for range checks.
    std::string withUnit(text);
    withUnit += "ns";
    try {
      // With the unit added the text is no longer a bare integer, so this recurses only once. The
      // error is raised again to quote the caller's text without the added unit.
      return ParseDuration(withUnit);
    } catch (const Error&) {
      Invalid(original);
    }
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    // The sign applies to the whole sum: "-1h30m" is minus ninety minutes. A sign before a later
    // pair is rejected.
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) Invalid(original);

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || IsDigit(text[0]))) Invalid(original);
    const std::size_t before = text.size();
    const std::optional<std::uint64_t> whole = LeadingInt(text);
    if (!whole) Invalid(original);
    // Whether digits were present is judged by the length consumed, not by the value, so "0s",
    // "1.s" and ".5s" pass while ".s" fails.
    const bool hasWhole = before != text.size();
    std::uint64_t fraction = 0;
    double scale = 1;
    bool hasFraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      const std::size_t start = text.size();
      LeadingFraction(text, fraction, scale);
      hasFraction = start != text.size();
    }
    if (!hasWhole && !hasFraction) Invalid(original);

    std::size_t unitLength = 0;
    while (unitLength < text.size() && text[unitLength] != '.' && !IsDigit(text[unitLength])) ++unitLength;
    // The unit runs up to the next digit or dot, which is how "1m30s" splits into "m" and "s".
    // Spaces are not skipped, so they become part of the unit and make it unknown.
    if (unitLength == 0) throw Error("time: missing unit in duration " + Quote(original));
    const std::string_view unitText = text.substr(0, unitLength);
    text.remove_prefix(unitLength);
    const std::optional<std::uint64_t> unit = UnitValue(unitText);
    if (!unit) {
      throw Error("time: unknown unit " + Quote(unitText) + " in duration " + Quote(original));
    }
    std::uint64_t v = *whole;
    // Dividing the limit beforehand keeps the multiplication below from wrapping.
    if (v > kLimit / *unit) Invalid(original);
    v *= *unit;
    if (fraction > 0) {
      // For "1.5h" the fraction is 5 and the scale 10, so half an hour is added to the whole one.
      // Anything below a nanosecond is cut off.
      v += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
      if (v > kLimit) Invalid(original);
    }
    total += v;
    if (total > kLimit) Invalid(original);
  }
  if (negative) {
    // total <= 2^63 here, so the negation stays in range.
    return Duration(static_cast<std::int64_t>(~total + 1));
  }
  // A positive result must stop at 2^63 - 1; exactly 2^63 is valid only with a minus sign.
  if (total > kLimit - 1) Invalid(original);
  return Duration(static_cast<std::int64_t>(total));
}

std::string FormatDuration(Duration d) {
  const std::int64_t count = d.count();
  const bool negative = count < 0;
  std::uint64_t u = static_cast<std::uint64_t>(count);
  // Negating in unsigned arithmetic is also defined for the most negative value, whose magnitude
  // does not fit a signed 64-bit integer.
  if (negative) u = ~u + 1;

  std::string out;
  if (u < kSecond) {
    int precision = 0;
    // Zero is given in seconds; the branch below would print "0ns".
    if (u == 0) return "0s";
    if (u < kMicrosecond) {
      out = "ns";
    } else if (u < kMillisecond) {
      precision = 3;
      out = "\u00b5s";
    } else {
      precision = 6;
      out = "ms";
    }
    FormatFraction(out, u, precision);
    FormatInteger(out, u);
  } else {
    out = "s";
    FormatFraction(out, u, 9);
    // After the fraction is split off, u counts whole seconds. For 90 seconds this writes "30s",
    // and the minute left over makes "1m30s". Lower units stay even when zero, so one hour reads
    // "1h0m0s".
    FormatInteger(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      FormatInteger(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        // Hours are the largest unit and are not reduced: two days print as "48h0m0s".
        FormatInteger(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

}  // namespace veil::config
