#pragma once
// Base64 sixteen characters at a time with SSSE3 byte shuffles, for the long middle of a
// text; base64.cpp does the rest (and everything on processors without SSSE3). The
// encoding is the standard one, so both paths give the same text byte for byte.

#include <cstddef>
#include <optional>

namespace veil::encryption::vector_base64 {

// Whether this processor runs the functions below; when it does not, they do nothing.
bool Available();

// Encodes blocks of 12 bytes from `src` (16 characters each, written to `dst`) while at
// least 16 bytes of `src` are left (a block reads 16). Gives back the bytes encoded.
std::size_t EncodeBlocks(const unsigned char* src, std::size_t size, char* dst);

// Decodes blocks of 16 alphabet characters from `src` (no padding) while 16 are left,
// each to 12 bytes at `dst`. A block writes 16 bytes: `dst` needs 4 bytes of room past the
// last block's 12. Gives back the characters decoded, or nothing when a block holds a
// character outside the alphabet.
std::optional<std::size_t> DecodeBlocks(const char* src, std::size_t size, unsigned char* dst);

}  // namespace veil::encryption::vector_base64
