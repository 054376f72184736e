#pragma once
// Block padding and CBC helpers on byte strings (std::string holds raw bytes). The
// field cipher uses PKCS#7 ("PKCS5"); the other modes exist for callers that need them.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace veil::encryption {

// Padding mode names.
inline constexpr std::string_view kPKCS5 = "PKCS5";
inline constexpr std::string_view kPKCS7 = "PKCS7";
inline constexpr std::string_view kZEROS = "ZEROS";

// Thrown when padding cannot be removed; its text is "UnPadding error".
class UnPaddingError : public Error {
 public:
  UnPaddingError() : Error("UnPadding error") {}
};

// An AES block cipher: the (normalised) key and the matching AES variant. Cheap to copy.
class BlockCipher {
 public:
  static constexpr std::size_t kBlockSize = 16;
  // `key` must be 16, 24 or 32 bytes; throws veil::Error otherwise.
  explicit BlockCipher(std::string_view key);
  const std::string& Key() const { return key_; }
  std::size_t BlockSize() const { return kBlockSize; }

 private:
  std::string key_;
};

// Normalises a key to an AES key length: up to 16 bytes is zero-filled to 16, 17..24 to
// 24, 25..32 to 32; a longer key is cut to its first 32 bytes.
std::string aesKeyPending(std::string_view key);

// Zero-fills a short IV up to `blockSize`, cuts a long one to it, keeps an exact one.
std::string cbcIVPending(std::string_view iv, std::size_t blockSize);

// "PKCS5"/"PKCS7": PKCS7Padding; "ZEROS": ZerosPadding; any other name: `data` unchanged.
std::string Padding(std::string_view mode, std::string_view data, std::size_t blockSize);

// "PKCS5": PKCS5Unpadding; "PKCS7": PKCS7UnPadding; "ZEROS": ZerosUnPadding; any other
// name: `data` unchanged. Throws UnPaddingError as those do.
std::string UnPadding(std::string_view mode, std::string_view data);

// PKCS#7: appends k = blockSize - (size mod blockSize) bytes of value k.
std::string PKCS5Padding(std::string_view data, std::size_t blockSize);
std::string PKCS7Padding(std::string_view data, std::size_t blockSize);

// Appends blockSize - (size mod blockSize) zero bytes (a whole block when aligned).
std::string ZerosPadding(std::string_view data, std::size_t blockSize);

// Lenient PKCS#7 removal: with k the last byte's value, drops the last k bytes when
// k <= size (k = 0 drops nothing; the other padding bytes are not compared). Throws
// UnPaddingError for empty data or k > size. The field cipher itself uses the strict
// check (StrictPKCS7Length) instead.
std::string PKCS5Unpadding(std::string_view data);
std::string PKCS7UnPadding(std::string_view data);

// Strips all trailing zero bytes (all-zero or empty data gives empty data).
std::string ZerosUnPadding(std::string_view data);

// Strict PKCS#7 check on whole blocks: the length of `data` without its padding, or -1
// when the last byte is 0 or above `blockSize`, the bytes it covers are not all equal to
// it, or `data` is empty.
std::ptrdiff_t StrictPKCS7Length(std::string_view data, std::size_t blockSize);

// Builds an AES block cipher from `key` normalised with aesKeyPending.
BlockCipher AesNewCipher(std::string_view key);

// Pads `data` with Padding(mode), normalises the IV with cbcIVPending and CBC-encrypts
// into a new buffer. Throws veil::Error when the padded data is not whole blocks (only
// possible with an unknown mode name) or the crypto library fails.
std::string CBCEncrypt(const BlockCipher& block, std::string_view data, std::string_view iv,
                       std::string_view mode);

// Normalises the IV, CBC-decrypts `data` into a new buffer and returns UnPadding(mode)
// of it. Throws veil::Error when `data` is not whole blocks, UnPaddingError as
// UnPadding does.
std::string CBCDecrypt(const BlockCipher& block, std::string_view data, std::string_view iv,
                       std::string_view mode);

}  // namespace veil::encryption
