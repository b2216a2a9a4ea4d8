// UTF-8 to UTF-16 thirty-two bytes at a time while they are ASCII; a
// two-byte sequence is converted on the spot and the blocks go on after it.
// Built for AVX2.
#include <immintrin.h>

#include "platform/base/wtext_kernels.h"

namespace zel::wtext {

void WidenAvx2(const unsigned char*& in, const unsigned char* end, char16_t*& out) {
  const unsigned char* p = in;
  char16_t* o = out;
  for (;;) {
    for (; end - p >= 32; p += 32, o += 32) {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      // The whole block is stored even when it holds a non-ASCII byte: the
      // units from that byte on are written again.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
      const unsigned high = static_cast<unsigned>(_mm256_movemask_epi8(b));
      if (high) {
        const int ascii = __builtin_ctz(high);
        p += ascii;
        o += ascii;
        break;
      }
    }
    if (end - p < 32) {
      if (end - p >= 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_cvtepu8_epi16(b));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(b));
        const int ascii = high ? __builtin_ctz(high) : 16;
        p += ascii;
        o += ascii;
      }
      while (p < end && *p < 0x80) *o++ = *p++;
    }
    if (!TakeTwoByteUnit(p, end, o)) break;
  }
  in = p;
  out = o;
}

}  // namespace zel::wtext
