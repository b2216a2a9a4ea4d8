// The progressive row loader's dequantisation on SSE2: eight coefficients a
// step.
#include <emmintrin.h>

#include "kernel/decoder/internal/progressive.h"

namespace zel::decoder {

bool DequantiseBlockSse2(const std::int16_t* ac, const std::int16_t* quant, std::int16_t* out) {
  __m128i any = _mm_setzero_si128();
  for (int j = 0; j < 8; ++j) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ac + 8 * j));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * j));
    // Keeps the low 16 bits of each product, the same wrap as the plain kernel.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * j), _mm_mullo_epi16(v, q));
    // Gathers the coefficients rather than the products, so 256 * 256, which wraps to zero, still
    // counts as non-zero.
    any = _mm_or_si128(any, v);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}

}  // namespace zel::decoder
