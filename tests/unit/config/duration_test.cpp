/*
 * Tests the duration parser and formatter as a pair, with a signed 64-bit count of nanoseconds as
 * the common measure. Tables fix the accepted texts, the exact error messages and the canonical
 * output. A last test feeds the output of each function to the other. The ends of the 64-bit range
 * come up throughout, since sign and overflow matter there.
 */
#include "config/duration.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"

namespace veil::config {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The negative end reaches one further than the positive one, so -9223372036854775808ns is
// accepted while the same number without its sign is rejected.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct ParseCase {
  std::string text;
  Duration want;
};

// Parts add up in whatever order they come: 10.5s4m is 10.5 s + 240 s = 250.5 s. A leading sign
// covers the whole text, so -2m3.4s is -123.4 s. Both the micro sign and the Greek mu are
// accepted. In 0.3333333333333333333h the exact product falls a tiny fraction of a nanosecond
// short of 20 minutes, and the expected result is the full 20 minutes, not one nanosecond less.
TEST(ParseDuration, AcceptsUnitsFractionsSignsAndBareNumbers) {
  const ParseCase cases[] = {
      {"0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"+0", nanoseconds(0)},
      {"5s", seconds(5)},
      {"30s", seconds(30)},
      {"1478s", seconds(1478)},
      {"-5s", seconds(-5)},
      {"+5s", seconds(5)},
      {"-2s", seconds(-2)},
      {"5.0s", seconds(5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\u00b5s", microseconds(12)},
      {"12\u03bcs", microseconds(12)},
      {"13ms", milliseconds(13)},
      {"14s", seconds(14)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"1.5h", minutes(90)},
      {"3h30m", minutes(210)},
      {"1m30s", seconds(90)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"39h9m14.425s", hours(39) + minutes(9) + seconds(14) + milliseconds(425)},
      {"52763797000ns", nanoseconds(52763797000)},
      {"0.3333333333333333333h", minutes(20)},
      {"9007199254740993ns", nanoseconds(9007199254740993)},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"9223372036854775.807us", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"0.100000000000000000000h", minutes(6)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
      // bare integers are nanoseconds
      {"5", nanoseconds(5)},
      {"1500000000", milliseconds(1500)},
      {"-7", nanoseconds(-7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDuration(c.text).count(), c.want.count());
  }
}

struct ErrorCase {
  std::string text;
  std::string message;
};

// A number that is not a bare integer needs a unit, so 1.5 and the 2 in 1s2 are refused. Blanks
// are not skipped but become part of the unit name, as in " s". 3000000h is well formed, yet its
// 1.08e19 ns exceed the limit of about 9.22e18.
TEST(ParseDuration, RejectsMalformedTextWithMessagesNamingIt) {
  const ErrorCase cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".", "time: invalid duration \".\""},
      {"-.", "time: invalid duration \"-.\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"abc", "time: invalid duration \"abc\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1.5", "time: missing unit in duration \"1.5\""},
      {"1s2", "time: missing unit in duration \"1s2\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775808", "time: invalid duration \"9223372036854775808\""},
      {"9223372036854775.808us", "time: invalid duration \"9223372036854775.808us\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {"1s ", "time: unknown unit \"s \" in duration \"1s \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseDuration(c.text);
      // Records the failure without leaving the test, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

struct FormatCase {
  Duration value;
  std::string want;
};

// Below one second a single unit with a fraction is used, so 999999999 ns gives 999.999999ms. From
// one second on, leading zero units are left out but the lower ones are always written: 5m0s,
// 1h0m0s. Trailing zeros of a fraction are dropped. The smallest value has no positive counterpart
// in 64 bits, so the formatter cannot simply negate it.
TEST(FormatDuration, WritesTheCanonicalForm) {
  const FormatCase cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1100), "1.1\u00b5s"},
      {microseconds(1), "1\u00b5s"},
      {microseconds(2200), "2.2ms"},
      {milliseconds(300), "300ms"},
      {milliseconds(1), "1ms"},
      {nanoseconds(999999999), "999.999999ms"},
      {seconds(1), "1s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(3300), "3.3s"},
      {nanoseconds(1000000001), "1.000000001s"},
      {seconds(-2), "-2s"},
      {nanoseconds(-1), "-1ns"},
      {microseconds(-1500), "-1.5ms"},
      {seconds(90), "1m30s"},
      {minutes(5), "5m0s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {hours(1), "1h0m0s"},
      {minutes(90), "1h30m0s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {nanoseconds(kMax), "2562047h47m16.854775807s"},
      {nanoseconds(kMin), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.value), c.want);
  }
}

// Any count must survive formatting and parsing. The opposite direction holds only for texts
// already in canonical form: 90m would come back as 1h30m0s, which is why the second list contains
// canonical texts alone.
TEST(FormatDuration, RoundTripsThroughParse) {
  const std::int64_t values[] = {0,          1,           999,          1000,          1001,      999999,
                                 1000000,    1500000,     999999999,    1000000000,    1500000000, 60000000000,
                                 90000000000, 3600000000000, 5400000000000, 86400000000123, -1,        -1500000000,
                                 -5400000000000, kMax,      kMin,         kMin + 1,      123456789012345};
  for (std::int64_t v : values) {
    SCOPED_TRACE(v);
    const std::string text = FormatDuration(nanoseconds(v));
    EXPECT_EQ(ParseDuration(text).count(), v) << text;
  }
  const char* texts[] = {"0s", "1ns", "1.5\u00b5s", "300ms", "1.5s", "5m0s", "1h30m0s", "-2s", "4m5.001s"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FormatDuration(ParseDuration(text)), text);
  }
}

}  // namespace
}  // namespace veil::config
