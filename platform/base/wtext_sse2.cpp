// UTF-8 to UTF-16 sixteen bytes at a time while they are ASCII; a two-byte
// sequence is converted on the spot and the blocks go on after it. Built for
// SSE2.
#include <emmintrin.h>

#include "platform/base/wtext_kernels.h"

namespace zel::wtext {

void WidenSse2(const unsigned char*& in, const unsigned char* end, char16_t*& out) {
  const __m128i zero = _mm_setzero_si128();
  const unsigned char* p = in;
  char16_t* o = out;
  for (;;) {
    for (; end - p >= 16; p += 16, o += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // The whole block is stored even when it holds a non-ASCII byte: the
      // units from that byte on are written again.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(b, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(b, zero));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(b));
      if (high) {
        const int ascii = __builtin_ctz(high);
        p += ascii;
        o += ascii;
        break;
      }
    }
    while (p < end && *p < 0x80) *o++ = *p++;
    if (!TakeTwoByteUnit(p, end, o)) break;
  }
  in = p;
  out = o;
}

}  // namespace zel::wtext
