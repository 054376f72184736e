#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding). Decoding is strict: only the
// canonical encoding of some byte string is accepted, so that a value which merely
// looks like text is never mistaken for a ciphertext.

#include <optional>
#include <string>
#include <string_view>

namespace veil::encryption {

// The padded base64 text of `data`.
std::string Base64Encode(std::string_view data);

// Appends the padded base64 text of `data` to `out` (lets callers reuse a buffer).
void Base64EncodeAppend(std::string_view data, std::string& out);

// The bytes whose canonical encoding is `text`, or nothing when `text` is not such an
// encoding: a length that is not a multiple of 4, a character outside the alphabet
// (whitespace included), "=" anywhere but the last one or two places, or non-zero
// bits left over in the final group.
std::optional<std::string> Base64Decode(std::string_view text);

// As Base64Decode, writing into `out` (replacing its content); false when `text` is not
// canonical base64, `out` then holds unspecified bytes.
bool Base64DecodeInto(std::string_view text, std::string& out);

}  // namespace veil::encryption
