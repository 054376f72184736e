#pragma once
// Durations of the configuration: a signed count of nanoseconds, written as a
// decimal number with unit suffixes.

#include <chrono>
#include <string>
#include <string_view>

namespace veil::config {

using Duration = std::chrono::nanoseconds;

// Parses "300ms", "1m30s", "1.5h", "-2s", "+1h", "0": an optional sign, then one or
// more decimal numbers (with optional fraction) each followed by a unit: ns, us,
// µs (U+00B5) or μs (U+03BC), ms, s, m, h. A bare integer is a count of
// nanoseconds. Throws veil::Error naming the text on anything else, e.g.
// `time: invalid duration "abc"`, `time: unknown unit "x" in duration "1x"`,
// `time: missing unit in duration "1.5"`; out-of-range values are invalid.
Duration ParseDuration(std::string_view text);

// The canonical text: "0s"; below one second the largest fitting of ns, µs, ms
// with a decimal fraction ("1.5µs", "300ms"); otherwise hours and minutes when
// non-zero, then seconds with a fraction ("1h30m0s", "5m0s", "1.5s"). Trailing
// zeros of a fraction are dropped. Negative values get a leading "-".
std::string FormatDuration(Duration d);

}  // namespace veil::config
