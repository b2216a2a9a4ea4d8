// The inverse transform for two blocks at once, one per 128-bit half of the
// AVX2 registers (every step used works within the halves).
#include <immintrin.h>

#include "kernel/decoder/internal/idct.h"

namespace zel::decoder {

namespace {

#define ZEL_IDCT_VECTOR __m256i
#define ZEL_IDCT_OP(name) _mm256_##name
#include "kernel/decoder/internal/idct_simd.h"

}  // namespace

void TransformPairAvx2(const std::int16_t* a, const std::int16_t* b, BYTE* outA, BYTE* outB) {
  __m256i rows[8], bytes[4];
  for (int i = 0; i < 8; ++i)
    rows[i] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i)), 1);
  idct::Transform(rows, bytes);
  for (int i = 0; i < 4; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 16 * i), _mm256_castsi256_si128(bytes[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 16 * i), _mm256_extracti128_si256(bytes[i], 1));
  }
}

}  // namespace zel::decoder
