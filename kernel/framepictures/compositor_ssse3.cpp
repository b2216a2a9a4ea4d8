// The overlay on SSSE3: sixteen pixels a step, byte shuffles gathering the
// picture bytes and the mask bytes.
#include <immintrin.h>

#include "kernel/framepictures/internal/compositor.h"

namespace zel::framepictures {

// Sixteen overlay pixels (48 bytes) against sixteen frame pixels (32 bytes):
// gather the two picture bytes and spread the mask byte over both, per half.
int OverlaySsse3(const std::uint8_t* o, std::uint8_t* f, int pixels) {
  const __m128i bytes0a = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, -1, -1, -1, -1, -1);
  const __m128i bytes0b = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 3, 5, 6);
  const __m128i mask0a = _mm_setr_epi8(2, 2, 5, 5, 8, 8, 11, 11, 14, 14, -1, -1, -1, -1, -1, -1);
  const __m128i mask0b = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 4, 4, 7, 7);
  const __m128i bytes1b = _mm_setr_epi8(8, 9, 11, 12, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i bytes1c = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14);
  const __m128i mask1b = _mm_setr_epi8(10, 10, 13, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i mask1c = _mm_setr_epi8(-1, -1, -1, -1, 0, 0, 3, 3, 6, 6, 9, 9, 12, 12, 15, 15);
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(kOverlayOpaque));
  int i = 0;
  for (; i + 16 <= pixels; i += 16, o += 48, f += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 32));
    // No byte at all is 0xFF inside a picture's window (colours stay below
    // it), so most of the window is passed over before any shuffling.
    const __m128i anyFF = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, opaque), _mm_cmpeq_epi8(b, opaque)),
                                       _mm_cmpeq_epi8(c, opaque));
    if (_mm_movemask_epi8(anyFF) == 0) continue;
    const __m128i m0 = _mm_cmpeq_epi8(_mm_or_si128(_mm_shuffle_epi8(a, mask0a), _mm_shuffle_epi8(b, mask0b)), opaque);
    const __m128i m1 = _mm_cmpeq_epi8(_mm_or_si128(_mm_shuffle_epi8(b, mask1b), _mm_shuffle_epi8(c, mask1c)), opaque);
    const int any = _mm_movemask_epi8(_mm_or_si128(m0, m1));
    if (any == 0) continue;  // the picture's window: the frame stays
    const __m128i p0 = _mm_or_si128(_mm_shuffle_epi8(a, bytes0a), _mm_shuffle_epi8(b, bytes0b));
    const __m128i p1 = _mm_or_si128(_mm_shuffle_epi8(b, bytes1b), _mm_shuffle_epi8(c, bytes1c));
    __m128i* out = reinterpret_cast<__m128i*>(f);
    if ((_mm_movemask_epi8(_mm_and_si128(m0, m1)) & 0xFFFF) == 0xFFFF) {  // the picture's border
      _mm_storeu_si128(out, p0);
      _mm_storeu_si128(out + 1, p1);
      continue;
    }
    const __m128i f0 = _mm_loadu_si128(out), f1 = _mm_loadu_si128(out + 1);
    _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(m0, p0), _mm_andnot_si128(m0, f0)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_and_si128(m1, p1), _mm_andnot_si128(m1, f1)));
  }
  return i;
}

}  // namespace zel::framepictures
