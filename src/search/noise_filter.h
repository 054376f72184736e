#pragma once
// The characters search text keeps: ASCII letters and digits, the blank, and the Russian
// alphabet (А–я, Ё, ё). Everything else is noise.

#include <string>
#include <string_view>

namespace veil::search {

// `text` with every noise character (an invalid UTF-8 byte counts as one) replaced by
// `replacement`.
std::string ReplaceNoise(std::string_view text, std::string_view replacement);

}  // namespace veil::search
