// The AVX2 row loop of the bilinear scaler: two 16-byte groups side by side,
// one per 128-bit lane; groups whose windows do not fit take the SSSE3 group.
#include <immintrin.h>

#include "filters/common/internal/bilinear.h"
#include "filters/common/internal/bilinear_groups.h"

namespace zel::bilinear {
namespace {

__m256i Load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

__m256i Both(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

// Thirty-two output bytes: groups 2p and 2p + 1 in the two lanes. The
// weights come per pair and quad (`pairWeights`, 8 per quad: the low group's
// four, then the high group's) or per pixel, spread here.
template <bool PerByte>
inline void PairAvx2(const BYTE* a, const BYTE* b, BYTE* out, const Columns& plan, int p, const std::uint32_t* wa,
                     const std::uint32_t* wb) {
  const int g = 2 * p;
  const __m256i rowA = Both(Load16(a + plan.window[g]), Load16(a + plan.window[g + 1]));
  const __m256i rowB = Both(Load16(b + plan.window[g]), Load16(b + plan.window[g + 1]));
  __m256i s[4];
  for (int l = 0; l < 4; ++l) {
    const int k = 4 * p + l;
    const __m256i mask = Load32(plan.pairMask2 + 32 * k);
    __m256i weightA, weightB;
    if constexpr (PerByte) {
      weightA = Load32(wa + 8 * k);
      weightB = Load32(wb + 8 * k);
    } else {
      const int q0 = 8 * p + l, q1 = q0 + 4;
      const __m256i spread = Load32(plan.weightMask2 + 32 * k);
      const auto pick = [&](const std::uint32_t* w) {
        return _mm256_shuffle_epi8(Both(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + plan.weightPixel[q0])),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + plan.weightPixel[q1]))),
                                   spread);
      };
      weightA = pick(wa);
      weightB = pick(wb);
    }
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(rowA, mask), weightA),
                                         _mm256_madd_epi16(_mm256_shuffle_epi8(rowB, mask), weightB));
    s[l] = _mm256_srli_epi32(sum, 10);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * p),
                      _mm256_packus_epi16(_mm256_packs_epi32(s[0], s[1]), _mm256_packs_epi32(s[2], s[3])));
}

// With per-byte weights, `wa`/`wb` are laid out per pair (see PairAvx2) and
// `pa`/`pb` are the per-pixel weights for the groups done another way.
template <bool PerByte>
void RowAvx2(const BYTE* a, const BYTE* b, BYTE* out, const Columns& plan, const std::uint32_t* wa,
             const std::uint32_t* wb, const std::uint32_t* pa, const std::uint32_t* pb) {
  const int groups = plan.bytes / 16;
  for (int p = 0; p < groups / 2; ++p) {
    if (plan.groupOk[2 * p] && plan.groupOk[2 * p + 1]) {
      PairAvx2<PerByte>(a, b, out, plan, p, wa, wb);
    } else {
      GroupSsse3<false>(a, b, out, plan, 2 * p, pa, pb);
      GroupSsse3<false>(a, b, out, plan, 2 * p + 1, pa, pb);
    }
  }
  if (groups % 2) GroupSsse3<false>(a, b, out, plan, groups - 1, pa, pb);
  BytesScalar<false>(a, b, out, plan, groups * 16, plan.bytes, pa, pb);
}

// Two output rows that draw on the same two source rows (every upscale has
// such runs): the shuffled source pairs are made once and weighed twice.
// `w`: rows a and b of output row 0, then of output row 1; per pair of groups
// when PerByte (see PairAvx2), per pixel otherwise.
template <bool PerByte>
inline void PairAvx2Twice(const BYTE* a, const BYTE* b, BYTE* out0, BYTE* out1, const Columns& plan, int p,
                          const std::uint32_t* const w[4]) {
  const int g = 2 * p;
  const __m256i rowA = Both(Load16(a + plan.window[g]), Load16(a + plan.window[g + 1]));
  const __m256i rowB = Both(Load16(b + plan.window[g]), Load16(b + plan.window[g + 1]));
  __m256i s0[4], s1[4];
  for (int l = 0; l < 4; ++l) {
    const int k = 4 * p + l;
    const __m256i mask = Load32(plan.pairMask2 + 32 * k);
    const __m256i pa = _mm256_shuffle_epi8(rowA, mask), pb = _mm256_shuffle_epi8(rowB, mask);
    __m256i weight[4];
    if constexpr (PerByte) {
      for (int i = 0; i < 4; ++i) weight[i] = Load32(w[i] + 8 * k);
    } else {
      const int q0 = 8 * p + l, q1 = q0 + 4;
      const __m256i spread = Load32(plan.weightMask2 + 32 * k);
      for (int i = 0; i < 4; ++i)
        weight[i] =
            _mm256_shuffle_epi8(Both(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w[i] + plan.weightPixel[q0])),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w[i] + plan.weightPixel[q1]))),
                                spread);
    }
    s0[l] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pa, weight[0]), _mm256_madd_epi16(pb, weight[1])), 10);
    s1[l] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pa, weight[2]), _mm256_madd_epi16(pb, weight[3])), 10);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + 32 * p),
                      _mm256_packus_epi16(_mm256_packs_epi32(s0[0], s0[1]), _mm256_packs_epi32(s0[2], s0[3])));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + 32 * p),
                      _mm256_packus_epi16(_mm256_packs_epi32(s1[0], s1[1]), _mm256_packs_epi32(s1[2], s1[3])));
}

// `weights` as PairAvx2Twice takes them; `pixelWeights` the same per pixel,
// for the groups done another way.
template <bool PerByte>
void RowsAvx2Twice(const BYTE* a, const BYTE* b, BYTE* out0, BYTE* out1, const Columns& plan,
                   const std::uint32_t* const weights[4], const std::uint32_t* const pixelWeights[4]) {
  const int groups = plan.bytes / 16;
  BYTE* const outs[2] = {out0, out1};
  for (int p = 0; p < groups / 2; ++p) {
    if (plan.groupOk[2 * p] && plan.groupOk[2 * p + 1]) {
      PairAvx2Twice<PerByte>(a, b, out0, out1, plan, p, weights);
      continue;
    }
    for (int r = 0; r < 2; ++r) {
      GroupSsse3<false>(a, b, outs[r], plan, 2 * p, pixelWeights[2 * r], pixelWeights[2 * r + 1]);
      GroupSsse3<false>(a, b, outs[r], plan, 2 * p + 1, pixelWeights[2 * r], pixelWeights[2 * r + 1]);
    }
  }
  for (int r = 0; r < 2; ++r) {
    if (groups % 2) GroupSsse3<false>(a, b, outs[r], plan, groups - 1, pixelWeights[2 * r], pixelWeights[2 * r + 1]);
    BytesScalar<false>(a, b, outs[r], plan, groups * 16, plan.bytes, pixelWeights[2 * r], pixelWeights[2 * r + 1]);
  }
}

}  // namespace

void RowsAvx2(const Columns& plan, const RowJob& job) {
  const std::uint32_t* const* w = job.perByte ? job.byteWeights : job.pixelWeights;
  const std::uint32_t* const* pw = job.pixelWeights;
  if (job.rows == 2) {
    if (job.perByte)
      RowsAvx2Twice<true>(job.a, job.b, job.out[0], job.out[1], plan, w, pw);
    else
      RowsAvx2Twice<false>(job.a, job.b, job.out[0], job.out[1], plan, w, pw);
  } else if (job.perByte) {
    RowAvx2<true>(job.a, job.b, job.out[0], plan, w[0], w[1], pw[0], pw[1]);
  } else {
    RowAvx2<false>(job.a, job.b, job.out[0], plan, w[0], w[1], pw[0], pw[1]);
  }
}

// Per-pixel weights to the per-pair layout of the AVX2 loop.
void SpreadPairsAvx2(const Columns& plan, const std::uint32_t* perPixel, std::uint32_t* perPair) {
  const int pairs = plan.bytes / 32;
  for (int p = 0; p < pairs; ++p)
    for (int l = 0; l < 4; ++l)
      for (int i = 0; i < 4; ++i) {
        perPair[(4 * p + l) * 8 + i] = perPixel[plan.pixel[4 * (8 * p + l) + i]];
        perPair[(4 * p + l) * 8 + 4 + i] = perPixel[plan.pixel[4 * (8 * p + 4 + l) + i]];
      }
}

}  // namespace zel::bilinear
