// Inverse transform of an MCU row (the separable 8-point LL&M inverse DCT with
// 13 fractional bits and 2 extra bits between the passes).
//
// A block whose coefficients end at the DC position transforms to one flat
// value, ((16-bit 4 * DC + 16) >> 5) + 128, exactly what both passes give
// for it; such blocks are filled directly. The others go through the vector
// transform, two at a time where the processor has AVX2.
#include <emmintrin.h>

#include <cstring>

#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/internal/idct.h"

namespace zel::decoder {

namespace {

#include "kernel/decoder/internal/idct_simd.h"

struct Sse2 {
  using T = __m128i;
  static T UnpackLo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
  static T UnpackHi16(T a, T b) { return _mm_unpackhi_epi16(a, b); }
  static T UnpackLo32(T a, T b) { return _mm_unpacklo_epi32(a, b); }
  static T UnpackHi32(T a, T b) { return _mm_unpackhi_epi32(a, b); }
  static T UnpackLo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
  static T UnpackHi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
  static T Madd(T a, T b) { return _mm_madd_epi16(a, b); }
  static T Add32(T a, T b) { return _mm_add_epi32(a, b); }
  static T Sub32(T a, T b) { return _mm_sub_epi32(a, b); }
  static T Add16(T a, T b) { return _mm_add_epi16(a, b); }
  template <int n>
  static T Shl32(T a) { return _mm_slli_epi32(a, n); }
  template <int n>
  static T Sar32(T a) { return _mm_srai_epi32(a, n); }
  static T Packs32(T a, T b) { return _mm_packs_epi32(a, b); }
  static T Packus16(T a, T b) { return _mm_packus_epi16(a, b); }
  static T Pair(int even, int odd) { return _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(odd) << 16 | (even & 0xFFFF))); }
  static T Set32(int v) { return _mm_set1_epi32(v); }
  static T Set16(short v) { return _mm_set1_epi16(v); }
};

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

void FillFlat(const std::int16_t* block, BYTE* out) {
  const int dc = static_cast<std::int16_t>(static_cast<std::uint32_t>(block[0]) * 4u);
  const int v = ((dc + 16) >> 5) + 128;
  std::memset(out, v < 0 ? 0 : v > 255 ? 255 : v, 64);
}

}  // namespace

void TransformBlockSse2(const std::int16_t* block, BYTE* out) {
  __m128i rows[8], bytes[4];
  for (int i = 0; i < 8; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  idct::Transform<Sse2>(rows, bytes);
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), bytes[i]);
}

void InverseTransformRow(DecoderState& s) {
  const bool pairs = HasAvx2();
  int pending = -1;
  for (int b = 0; b < s.blocksPerRow; ++b) {
    BYTE* out = s.samples + 64 * b;
    if (s.endPositions[b] <= 1) {
      FillFlat(s.rowBlocks[b], out);
    } else if (!pairs) {
      TransformBlockSse2(s.rowBlocks[b], out);
    } else if (pending < 0) {
      pending = b;
    } else {
      TransformPairAvx2(s.rowBlocks[pending], s.rowBlocks[b], s.samples + 64 * pending, out);
      pending = -1;
    }
  }
  if (pending >= 0) TransformBlockSse2(s.rowBlocks[pending], s.samples + 64 * pending);
}

}  // namespace zel::decoder
