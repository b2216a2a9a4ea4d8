// The 16-byte group of the SSSE3 loop, which the wider loops also use where
// their own step does not fit. In an unnamed namespace: each vector file
// keeps its own copy, built with its instruction set. Sixteen output bytes
// come from one 16-byte window of each source row: a shuffle puts the bytes
// of columns c0 and c1 side by side as 16-bit pairs, and one multiply-add per
// source row applies (w00, w01) to row a and (w10, w11) to row b.
#pragma once

#include "filters/common/internal/bilinear_bytes.h"
#include "filters/common/internal/immintrin.h"

namespace zel::bilinear {
namespace {

inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// One quad: its (c0, c1) pairs from each row's window times that row's weights.
template <bool PerByte>
inline __m128i Quad(__m128i rowA, __m128i rowB, const Columns& plan, int q, const std::uint32_t* wa,
                    const std::uint32_t* wb) {
  const __m128i mask = Load16(plan.pairMask + 16 * q);
  __m128i weightA, weightB;
  if constexpr (PerByte) {
    weightA = Load16(wa + 4 * q);
    weightB = Load16(wb + 4 * q);
  } else {
    const __m128i spread = Load16(plan.weightMask + 16 * q);
    weightA = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wa + plan.weightPixel[q])), spread);
    weightB = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wb + plan.weightPixel[q])), spread);
  }
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(rowA, mask), weightA),
                                    _mm_madd_epi16(_mm_shuffle_epi8(rowB, mask), weightB));
  return _mm_srli_epi32(sum, 10);
}

// One group of sixteen output bytes; the plain loop where no window serves it.
template <bool PerByte>
inline void GroupSsse3(const BYTE* a, const BYTE* b, BYTE* out, const Columns& plan, int g, const std::uint32_t* wa,
                       const std::uint32_t* wb) {
  if (!plan.groupOk[g]) return BytesScalar<PerByte>(a, b, out, plan, 16 * g, 16 * g + 16, wa, wb);
  const __m128i rowA = Load16(a + plan.window[g]);
  const __m128i rowB = Load16(b + plan.window[g]);
  const __m128i s0 = Quad<PerByte>(rowA, rowB, plan, 4 * g, wa, wb);
  const __m128i s1 = Quad<PerByte>(rowA, rowB, plan, 4 * g + 1, wa, wb);
  const __m128i s2 = Quad<PerByte>(rowA, rowB, plan, 4 * g + 2, wa, wb);
  const __m128i s3 = Quad<PerByte>(rowA, rowB, plan, 4 * g + 3, wa, wb);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g),
                   _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3)));
}

}  // namespace
}  // namespace zel::bilinear
