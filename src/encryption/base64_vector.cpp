#include "encryption/base64_vector.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define VEIL_VECTOR_BASE64 1
#endif

namespace veil::encryption::vector_base64 {

#if defined(VEIL_VECTOR_BASE64)

bool Available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return available;
}

[[gnu::target("ssse3")]] std::size_t EncodeBlocks(const unsigned char* src, std::size_t size, char* dst) {
  // Each 32-bit lane gets the three bytes of one group as b1 b0 b2 b1, so that two
  // multiplications move the four six-bit values into the lane's four bytes.
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i firstAndThird = _mm_set1_epi32(0x0FC0FC00);
  const __m128i shiftDownFirstAndThird = _mm_set1_epi32(0x04000040);
  const __m128i secondAndFourth = _mm_set1_epi32(0x003F03F0);
  const __m128i shiftUpSecondAndFourth = _mm_set1_epi32(0x01000010);
  // Values 0..63 to characters: an offset chosen by range (A-Z, a-z, 0-9, '+', '/').
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t done = 0;
  for (; size - done >= 16; done += 12, dst += 16) {
    const __m128i bytes =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done)), spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, firstAndThird), shiftDownFirstAndThird);
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, secondAndFourth), shiftUpSecondAndFourth);
    const __m128i values = _mm_or_si128(high, low);
    // 0 for 26..51, 1..12 for 52..63, 13 for 0..25: the index of each value's offset.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
    const __m128i text = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), text);
  }
  return done;
}

[[gnu::target("ssse3")]] std::optional<std::size_t> DecodeBlocks(const char* src, std::size_t size,
                                                                  unsigned char* dst) {
  // A character is in the alphabet when the classes of its low and its high nibble
  // share no bit.
  const __m128i lowNibbleClass = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                               0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i highNibbleClass = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                                0x10, 0x10, 0x10, 0x10);
  // What to add to a character for its value, by its high nibble ('/' one place lower).
  const __m128i toValue = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x2F);  // the nibble, and a bit the shuffles ignore
  const __m128i slash = _mm_set1_epi8('/');
  // Four six-bit values to one 24-bit number per lane, then its bytes high to low.
  const __m128i pairUp = _mm_set1_epi32(0x01400140);
  const __m128i joinPairs = _mm_set1_epi32(0x00011000);
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t done = 0;
  for (; size - done >= 16; done += 16, dst += 12) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
    const __m128i low = _mm_and_si128(text, nibble);
    const __m128i clash =
        _mm_and_si128(_mm_shuffle_epi8(lowNibbleClass, low), _mm_shuffle_epi8(highNibbleClass, high));
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(clash, _mm_setzero_si128())) != 0) return std::nullopt;
    const __m128i offset = _mm_shuffle_epi8(toValue, _mm_add_epi8(_mm_cmpeq_epi8(text, slash), high));
    const __m128i values = _mm_add_epi8(text, offset);
    const __m128i joined = _mm_madd_epi16(_mm_maddubs_epi16(values, pairUp), joinPairs);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(joined, pack));
  }
  return done;
}

#else

bool Available() { return false; }
std::size_t EncodeBlocks(const unsigned char*, std::size_t, char*) { return 0; }
std::optional<std::size_t> DecodeBlocks(const char*, std::size_t, unsigned char*) { return 0; }

#endif

}  // namespace veil::encryption::vector_base64
