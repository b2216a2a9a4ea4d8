// The sticker row on SSE2: eight pixels a step.
#include <emmintrin.h>

#include "kernel/framepictures/internal/compositor.h"

namespace zel::framepictures {

int StickerRowSse2(const std::uint8_t* src, std::uint8_t* dst, int w) {
  // Pixel j as a 16-bit lane is Y | C << 8; the lane two bytes on holds the
  // next pixel, whose high byte is "the byte three places on".
  const __m128i key = _mm_set1_epi16(static_cast<short>(kKeyLuma | kKeyChroma << 8));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i keyHigh = _mm_set1_epi16(static_cast<short>(kKeyChroma << 8));
  int i = 0;
  for (; i + 8 <= w; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 2));
    const __m128i clear = _mm_and_si128(_mm_cmpeq_epi16(a, key), _mm_cmpeq_epi16(_mm_and_si128(b, high), keyHigh));
    // Stickers are mostly key colour around a solid shape: skip or copy whole groups.
    const int keyed = _mm_movemask_epi8(clear);
    if (keyed == 0xFFFF) continue;
    if (keyed == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), a);
      continue;
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 2 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i),
                     _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, a)));
  }
  return i;
}

}  // namespace zel::framepictures
