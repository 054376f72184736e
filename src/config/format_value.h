#pragma once
// Text forms of record values in renderings: booleans as true/false, integers in
// decimal, durations in their canonical form, lists as "[a b]", reals with six
// decimals ("%f" style); and the two masks that hide secrets in renderings.

#include <cstdint>
#include <string>
#include <vector>

#include "config/duration.h"

namespace veil::config {

std::string FormatValue(bool value);
std::string FormatValue(std::int64_t value);
std::string FormatValue(std::uint64_t value);
inline std::string FormatValue(std::uint32_t value) { return FormatValue(std::uint64_t{value}); }
inline std::string FormatValue(std::uint16_t value) { return FormatValue(std::uint64_t{value}); }
std::string FormatValue(Duration value);
std::string FormatValue(const std::vector<std::string>& items);
// Six decimals; NaN and the infinities as "NaN", "+Inf", "-Inf".
std::string FormatReal(double value);

// The text replaced by one "*" per character (UTF-8 code point); empty stays empty.
std::string StarMask(std::string_view text);
// Shown unchanged when it is a relative slash-separated path (non-empty elements,
// none "." or "..", no leading or trailing "/", no control characters, valid
// UTF-8); any other non-empty text gives "*****"; empty stays empty. Absolute
// paths and PEM texts are therefore masked.
std::string PathMask(std::string_view text);

}  // namespace veil::config
