/*
 * Brings keys, IVs and data to the sizes AES-CBC needs, and runs the cipher over them. CBCEncrypt
 * pads first and then calls RunCbc; CBCDecrypt calls RunCbc first and then strips the padding, so
 * both must be given the same mode name. The mode is compared as text in Padding and UnPadding,
 * where an unknown name passes the data through. Functions return new strings and share no state.
 */
#include "encryption/padding.h"

#include "encryption/aes_cbc.h"

namespace veil::encryption {
namespace {

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::string AppendFill(std::string_view data, std::size_t count, char value) {
  std::string out;
  out.reserve(data.size() + count);
  out.append(data);
  out.append(count, value);
  return out;
}

// Knows nothing of padding: the output has exactly the length of the input in both directions,
// which is why the callers pad before it or unpad after it.
std::string RunCbc(const BlockCipher& block, std::string_view data, std::string_view iv,
                   AesCbc::Direction direction) {
  const std::string fullIV =
      iv.size() == block.BlockSize() ? std::string(iv) : cbcIVPending(iv, block.BlockSize());
  // Empty data passes this test, since 0 is a multiple of the block size; 17 bytes do not.
  if (data.size() % block.BlockSize() != 0) throw Error("crypto/cipher: input not full blocks");
  AesCbc cbc(block.Key(), direction);
  std::string out(data.size(), '\0');
  cbc.Run(Bytes(fullIV), Bytes(data), Bytes(out), data.size());
  return out;
}

}  // namespace

BlockCipher::BlockCipher(std::string_view key) : key_(key) {
  // A key that went through aesKeyPending always has one of these lengths, so this can only stop
  // callers that construct the cipher directly.
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    throw Error("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
}

std::string aesKeyPending(std::string_view key) {
  if (key.size() > 32) return std::string(key.substr(0, 32));
  // A 20-byte key gets target 24 and so four zero bytes; an empty key becomes 16 zero bytes.
  const std::size_t target = key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32;
  return AppendFill(key, target - key.size(), '\0');
}

std::string cbcIVPending(std::string_view iv, std::size_t blockSize) {
  if (iv.size() >= blockSize) return std::string(iv.substr(0, blockSize));
  return AppendFill(iv, blockSize - iv.size(), '\0');
}

std::string Padding(std::string_view mode, std::string_view data, std::size_t blockSize) {
  if (mode == kPKCS5 || mode == kPKCS7) return PKCS7Padding(data, blockSize);
  if (mode == kZEROS) return ZerosPadding(data, blockSize);
  return std::string(data);
}

std::string UnPadding(std::string_view mode, std::string_view data) {
  if (mode == kPKCS5) return PKCS5Unpadding(data);
  if (mode == kPKCS7) return PKCS7UnPadding(data);
  if (mode == kZEROS) return ZerosUnPadding(data);
  return std::string(data);
}

std::string PKCS5Padding(std::string_view data, std::size_t blockSize) { return PKCS7Padding(data, blockSize); }

std::string PKCS7Padding(std::string_view data, std::size_t blockSize) {
  // The count must fit in the single byte that records it, hence 255. Zero has to be refused
  // before the modulo below divides by it.
  if (blockSize == 0 || blockSize > 255) throw Error("invalid block size " + std::to_string(blockSize));
  // With 16-byte blocks, 5 bytes of data give k = 11, and 16 bytes give k = 16. Aligned data thus
  // gains a whole block, so the last byte is always a padding count.
  const std::size_t k = blockSize - data.size() % blockSize;
  return AppendFill(data, k, static_cast<char>(k));
}

std::string ZerosPadding(std::string_view data, std::size_t blockSize) {
  if (blockSize == 0) throw Error("invalid block size 0");
  return AppendFill(data, blockSize - data.size() % blockSize, '\0');
}

std::string PKCS5Unpadding(std::string_view data) { return PKCS7UnPadding(data); }

std::string PKCS7UnPadding(std::string_view data) {
  if (data.empty()) throw UnPaddingError();
  // Going through unsigned char matters where char is signed: a byte of 0x90 would otherwise turn
  // negative and become a huge size.
  const std::size_t k = static_cast<unsigned char>(data.back());
  // Keeps the subtraction below from wrapping around.
  if (k > data.size()) throw UnPaddingError();
  return std::string(data.substr(0, data.size() - k));
}

std::string ZerosUnPadding(std::string_view data) {
  // Zero bytes that belonged to the end of the data go too, as nothing tells them from fill.
  const std::size_t last = data.find_last_not_of('\0');
  return last == std::string_view::npos ? std::string() : std::string(data.substr(0, last + 1));
}

std::ptrdiff_t StrictPKCS7Length(std::string_view data, std::size_t blockSize) {
  if (data.empty()) return -1;
  const unsigned char k = static_cast<unsigned char>(data.back());
  // These tests must come before the loop, whose start index would wrap if k exceeded the size.
  if (k == 0 || k > blockSize || k > data.size()) return -1;
  // Compare every padding byte without an early exit.
  unsigned char diff = 0;
  // diff stays 0 only if each covered byte equals k. An ending of 03 03 03 gives 0; 02 03 03 gives
  // 02 ^ 03 = 1 and is rejected.
  for (std::size_t i = data.size() - k; i < data.size(); ++i) diff |= static_cast<unsigned char>(data[i]) ^ k;
  if (diff != 0) return -1;
  // May be 0, when the data is nothing but padding, so callers must test for a negative result and
  // not for zero.
  return static_cast<std::ptrdiff_t>(data.size() - k);
}

BlockCipher AesNewCipher(std::string_view key) { return BlockCipher(aesKeyPending(key)); }

std::string CBCEncrypt(const BlockCipher& block, std::string_view data, std::string_view iv,
                       std::string_view mode) {
  return RunCbc(block, Padding(mode, data, block.BlockSize()), iv, AesCbc::Direction::Encrypt);
}

std::string CBCDecrypt(const BlockCipher& block, std::string_view data, std::string_view iv,
                       std::string_view mode) {
  return UnPadding(mode, RunCbc(block, data, iv, AesCbc::Direction::Decrypt));
}

}  // namespace veil::encryption
