#pragma once
// zlib's inflate for the compressed bodies and messages peers send.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace veil {

// Inflates `in` with zlib's `windowBits` (15: a zlib stream, 15 + 16: gzip, -15: raw
// deflate) into `out`. False when the data does not decode, or decodes to more than
// `limit` bytes; `out` then holds more than `limit` bytes (at most 16 KiB more).
bool Inflate(std::string_view in, int windowBits, std::string& out,
             std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace veil
