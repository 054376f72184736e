#include "encryption/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "encryption/base64_vector.h"

namespace veil::encryption {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so that three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> MakePairTable() {
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t v = 0; v < table.size(); ++v) table[v] = {kAlphabet[v >> 6], kAlphabet[v & 0x3F]};
  return table;
}

constexpr auto kPairs = MakePairTable();

// Each character's six bits already shifted to their place in a group of four, so that
// a group is the OR of four look-ups. A character outside the alphabet sets a bit above
// the group's 24, which survives the OR.
constexpr std::uint32_t kInvalid = 1u << 24;

constexpr std::array<std::uint32_t, 256> MakeDecodeTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint32_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i << shift;
  return table;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> kDecode = {MakeDecodeTable(18), MakeDecodeTable(12),
                                                                    MakeDecodeTable(6), MakeDecodeTable(0)};

inline std::uint32_t Placed(int place, char c) { return kDecode[place][static_cast<unsigned char>(c)]; }

inline void PutPair(char* dst, std::uint32_t twelveBits) { std::memcpy(dst, kPairs[twelveBits].data(), 2); }

}  // namespace

void Base64EncodeAppend(std::string_view data, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + (data.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  if (vector_base64::Available()) {
    const std::size_t encoded = vector_base64::EncodeBlocks(src, n, dst);
    src += encoded;
    dst += encoded / 3 * 4;
    n -= encoded;
  }
  for (; n >= 3; n -= 3, src += 3, dst += 4) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    PutPair(dst, v >> 12);
    PutPair(dst + 2, v & 0xFFF);
  }
  if (n == 1) {
    PutPair(dst, std::uint32_t{src[0]} << 4);
    dst[2] = '=';
    dst[3] = '=';
  } else if (n == 2) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8);
    PutPair(dst, v >> 12);
    dst[2] = kAlphabet[(v >> 6) & 0x3F];
    dst[3] = '=';
  }
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  Base64EncodeAppend(data, out);
  return out;
}

bool Base64DecodeInto(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;

  // Every group but the last is four alphabet characters. Each writes four bytes (the
  // last one is overwritten by the next group), which the last group's room allows; so
  // does one more byte of room for the vector blocks, which write four past their twelve.
  const std::size_t full = text.size() / 4 - 1;
  out.resize(full * 3 + 4);
  char* dst = out.data();
  const char* src = text.data();
  std::size_t groups = full;
  if (vector_base64::Available()) {
    const std::optional<std::size_t> decoded =
        vector_base64::DecodeBlocks(src, full * 4, reinterpret_cast<unsigned char*>(dst));
    if (!decoded) return false;
    src += *decoded;
    dst += *decoded / 4 * 3;
    groups -= *decoded / 4;
  }
  std::uint32_t seen = 0;
  for (std::size_t g = 0; g < groups; ++g, src += 4, dst += 3) {
    const std::uint32_t v = Placed(0, src[0]) | Placed(1, src[1]) | Placed(2, src[2]) | Placed(3, src[3]);
    seen |= v;
    const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v), 0};
    std::memcpy(dst, bytes, 4);
  }
  if (seen & kInvalid) return false;

  // The last group may end in "=" or "==", and then the bits it drops must be zero
  // (otherwise two different texts would decode to the same bytes).
  std::uint32_t v = Placed(0, src[0]) | Placed(1, src[1]);
  if (v & kInvalid) return false;
  if (src[2] == '=') {
    if (src[3] != '=' || (v & 0xFFFF) != 0) return false;
    dst[0] = static_cast<char>(v >> 16);
    out.resize(full * 3 + 1);
    return true;
  }
  v |= Placed(2, src[2]);
  if (v & kInvalid) return false;
  if (src[3] == '=') {
    if ((v & 0xFF) != 0) return false;
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    out.resize(full * 3 + 2);
    return true;
  }
  v |= Placed(3, src[3]);
  if (v & kInvalid) return false;
  dst[0] = static_cast<char>(v >> 16);
  dst[1] = static_cast<char>(v >> 8);
  dst[2] = static_cast<char>(v);
  out.resize(full * 3 + 3);
  return true;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  if (!Base64DecodeInto(text, out)) return std::nullopt;
  return out;
}

}  // namespace veil::encryption
