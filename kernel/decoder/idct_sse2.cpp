// The inverse transform of one block on SSE2, the eight columns of a pass in
// the eight 16-bit lanes of a register.
#include <emmintrin.h>

#include "kernel/decoder/internal/idct.h"

namespace zel::decoder {

namespace {

#define ZEL_IDCT_VECTOR __m128i
#define ZEL_IDCT_OP(name) _mm_##name
#include "kernel/decoder/internal/idct_simd.h"

}  // namespace

void TransformBlockSse2(const std::int16_t* block, BYTE* out) {
  __m128i rows[8], bytes[4];
  for (int i = 0; i < 8; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  idct::Transform(rows, bytes);
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), bytes[i]);
}

}  // namespace zel::decoder
