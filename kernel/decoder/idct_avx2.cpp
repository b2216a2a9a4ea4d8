// The inverse transform for two blocks at once, one per 128-bit half of the
// AVX2 registers (every step used works within the halves). Built for AVX2
// and called only where the processor has it.
#include <immintrin.h>

#include "kernel/decoder/internal/idct.h"

namespace zel::decoder {

namespace {

#include "kernel/decoder/internal/idct_simd.h"

struct Avx2 {
  using T = __m256i;
  static T UnpackLo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T UnpackHi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
  static T UnpackLo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
  static T UnpackHi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
  static T UnpackLo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  static T UnpackHi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  static T Madd(T a, T b) { return _mm256_madd_epi16(a, b); }
  static T Add32(T a, T b) { return _mm256_add_epi32(a, b); }
  static T Sub32(T a, T b) { return _mm256_sub_epi32(a, b); }
  static T Add16(T a, T b) { return _mm256_add_epi16(a, b); }
  template <int n>
  static T Shl32(T a) { return _mm256_slli_epi32(a, n); }
  template <int n>
  static T Sar32(T a) { return _mm256_srai_epi32(a, n); }
  static T Packs32(T a, T b) { return _mm256_packs_epi32(a, b); }
  static T Packus16(T a, T b) { return _mm256_packus_epi16(a, b); }
  static T Pair(int even, int odd) { return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(odd) << 16 | (even & 0xFFFF))); }
  static T Set32(int v) { return _mm256_set1_epi32(v); }
  static T Set16(short v) { return _mm256_set1_epi16(v); }
};

}  // namespace

void TransformPairAvx2(const std::int16_t* a, const std::int16_t* b, BYTE* outA, BYTE* outB) {
  __m256i rows[8], bytes[4];
  for (int i = 0; i < 8; ++i)
    rows[i] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i)), 1);
  idct::Transform<Avx2>(rows, bytes);
  for (int i = 0; i < 4; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outA + 16 * i), _mm256_castsi256_si128(bytes[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outB + 16 * i), _mm256_extracti128_si256(bytes[i], 1));
  }
}

}  // namespace zel::decoder
