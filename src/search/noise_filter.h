#pragma once
// The characters search text keeps: ASCII letters and digits, the blank, and the Russian
// alphabet (А–я, Ё, ё). Everything else is noise.

#include <cstddef>
#include <string>
#include <string_view>

namespace veil::search {

// Length of the run of ASCII letters, digits and blanks at the start of `text`: the bytes
// kept as they stand. When it is the whole text, the text has no noise.
std::size_t KeptAsciiPrefixLength(std::string_view text);

// `text` with every noise character (an invalid UTF-8 byte counts as one) replaced by
// `replacement`.
std::string ReplaceNoise(std::string_view text, std::string_view replacement);

}  // namespace veil::search
