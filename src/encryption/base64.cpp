#include "encryption/base64.h"

#include <array>
#include <cstdint>

namespace veil::encryption {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecode = MakeDecodeTable();

inline std::uint8_t Sextet(char c) { return kDecode[static_cast<unsigned char>(c)]; }

}  // namespace

void Base64EncodeAppend(std::string_view data, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + (data.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  while (n >= 3) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 0x3F];
    dst[2] = kAlphabet[(v >> 6) & 0x3F];
    dst[3] = kAlphabet[v & 0x3F];
    src += 3;
    dst += 4;
    n -= 3;
  }
  if (n == 1) {
    const std::uint32_t v = std::uint32_t{src[0]} << 16;
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 0x3F];
    dst[2] = '=';
    dst[3] = '=';
  } else if (n == 2) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 0x3F];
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

  // Every group but the last is four alphabet characters.
  const std::size_t full = text.size() / 4 - 1;
  out.resize(full * 3 + 3);
  char* dst = out.data();
  const char* src = text.data();
  for (std::size_t g = 0; g < full; ++g, src += 4, dst += 3) {
    const std::uint8_t a = Sextet(src[0]), b = Sextet(src[1]), c = Sextet(src[2]), d = Sextet(src[3]);
    if ((a | b | c | d) & 0x80) return false;  // kInvalid is the only value with the high bit
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    dst[2] = static_cast<char>(v);
  }

  // The last group may end in "=" or "==", and then the bits it drops must be zero
  // (otherwise two different texts would decode to the same bytes).
  const std::uint8_t a = Sextet(src[0]), b = Sextet(src[1]);
  if ((a | b) & 0x80) return false;
  std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12);
  if (src[2] == '=') {
    if (src[3] != '=' || (b & 0x0F) != 0) return false;
    dst[0] = static_cast<char>(v >> 16);
    out.resize(full * 3 + 1);
    return true;
  }
  const std::uint8_t c = Sextet(src[2]);
  if (c & 0x80) return false;
  v |= std::uint32_t{c} << 6;
  if (src[3] == '=') {
    if ((c & 0x03) != 0) return false;
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    out.resize(full * 3 + 2);
    return true;
  }
  const std::uint8_t d = Sextet(src[3]);
  if (d & 0x80) return false;
  v |= d;
  dst[0] = static_cast<char>(v >> 16);
  dst[1] = static_cast<char>(v >> 8);
  dst[2] = static_cast<char>(v);
  return true;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  if (!Base64DecodeInto(text, out)) return std::nullopt;
  return out;
}

}  // namespace veil::encryption
