// The bilinear scaler. Everything that depends only on the column (source
// offsets, fractions, shuffle masks) is planned once per call; the weights
// once per distinct row fraction; the pixel loop is integer only.
//
// The loop works on output bytes rather than pixels: byte j of a row belongs
// to pixel j / bpp, channel j % bpp. With SSSE3, sixteen output bytes are made
// from one 16-byte window of each source row: a shuffle puts the bytes of
// columns c0 and c1 side by side as 16-bit pairs, and one multiply-add per
// source row applies (w00, w01) to row a and (w10, w11) to row b. Windows
// that do not fit (strong downscaling, the ends of rows) take the plain loop.
#include "filters/reversal/bilinear.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/base/pixelkernel.h"

namespace zel::bilinear {
namespace {

using Mask16 = std::array<std::uint8_t, 16>;

struct ColumnPlan {
  int bytes = 0;                // output bytes per row
  std::vector<int> off0, off1;  // per output byte: source byte of column c0 / c1
  std::vector<int> pixel;       // per output byte: its pixel
  std::vector<float> u;         // per output pixel
  // Per group of 16 output bytes: whether one source window serves it, and
  // where that window starts.
  std::vector<std::uint8_t> groupOk;
  std::vector<int> window;
  // Per quad of 4 output bytes: the shuffle that makes its (c0, c1) pairs out
  // of the window, and the one that spreads its pixels' weights over its bytes
  // (a quad never spans more than two pixels).
  std::vector<Mask16> pairMask;
  std::vector<int> weightPixel;
  std::vector<Mask16> weightMask;
  // For AVX2, two neighbouring groups side by side (group 2p in the low lane,
  // 2p + 1 in the high): per pair p and quad l, the two quads' masks.
  std::vector<std::array<std::uint8_t, 32>> pairMask2, weightMask2;
  // For AVX-512, blocks of 64 output bytes from one 64-byte window of each
  // source row: whether the window serves the block, where it starts, which
  // of its bytes lie inside the row, and per 16-byte quarter the byte picks
  // of its (c0, c1) pairs.
  std::vector<std::uint8_t> blockOk;
  std::vector<int> blockWindow;
  std::vector<std::uint64_t> blockLoad;
  std::vector<std::array<std::uint8_t, 64>> quarterMask;
};

void PlanColumns(ColumnPlan& plan, int sw, int dw, int bpp, int overRead) {
  const float xscale = static_cast<float>(sw) / static_cast<float>(dw);
  const int n = dw * bpp;
  plan.bytes = n;
  plan.off0.resize(n);
  plan.off1.resize(n);
  plan.pixel.resize(n);
  plan.u.resize(dw);
  for (int x = 0; x < dw; ++x) {
    const float fx = static_cast<float>(x) * xscale;
    const int ix = static_cast<int>(fx);
    plan.u[x] = fx - static_cast<float>(ix);
    const int c0 = std::max(0, std::min(ix, sw - 2));
    const int c1 = x == dw - 1 ? c0 : std::min(c0 + 1, sw - 1);
    for (int k = 0; k < bpp; ++k) {
      plan.off0[x * bpp + k] = c0 * bpp + k;
      plan.off1[x * bpp + k] = c1 * bpp + k;
      plan.pixel[x * bpp + k] = x;
    }
  }
  const int groups = n / 16;
  const int rowBytes = sw * bpp;
  plan.groupOk.assign(groups, 1);
  plan.window.resize(groups);
  plan.pairMask.resize(groups * 4);
  plan.weightPixel.resize(groups * 4);
  plan.weightMask.resize(groups * 4);
  for (int g = 0; g < groups; ++g) {
    int lo = plan.off0[16 * g], hi = lo;
    for (int j = 16 * g; j < 16 * g + 16; ++j) {
      lo = std::min(lo, plan.off0[j]);
      hi = std::max(hi, plan.off1[j]);
    }
    // A 16-byte window from inside the source row, reading at most `overRead`
    // bytes past its end (into the next row, or the source's slack).
    if (hi - lo > 15 || lo + 16 > rowBytes + overRead) plan.groupOk[g] = 0;
    plan.window[g] = lo;
    for (int q = 4 * g; q < 4 * g + 4; ++q) {
      const int first = plan.pixel[4 * q];
      plan.weightPixel[q] = first;
      for (int l = 0; l < 4; ++l) {
        const int j = 4 * q + l;
        auto& m = plan.pairMask[q];
        m[4 * l] = static_cast<std::uint8_t>(std::min(plan.off0[j] - lo, 15));
        m[4 * l + 1] = 0x80;
        m[4 * l + 2] = static_cast<std::uint8_t>(std::min(plan.off1[j] - lo, 15));
        m[4 * l + 3] = 0x80;
        for (int i = 0; i < 4; ++i)
          plan.weightMask[q][4 * l + i] = static_cast<std::uint8_t>(4 * (plan.pixel[j] - first) + i);
      }
    }
  }
  const int blocks = n / 64;
  plan.blockOk.assign(blocks, 1);
  plan.blockWindow.resize(blocks);
  plan.blockLoad.resize(blocks);
  plan.quarterMask.resize(blocks * 4);
  for (int k = 0; k < blocks; ++k) {
    int lo = plan.off0[64 * k], hi = lo;
    for (int j = 64 * k; j < 64 * k + 64; ++j) {
      lo = std::min(lo, plan.off0[j]);
      hi = std::max(hi, plan.off1[j]);
    }
    if (hi - lo > 63) plan.blockOk[k] = 0;
    plan.blockWindow[k] = lo;
    const int inside = rowBytes - lo;  // the load is masked to the row
    plan.blockLoad[k] = inside >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inside) - 1;
    for (int j = 0; j < 64; ++j) {
      auto& m = plan.quarterMask[4 * k + j / 16];
      const int l = j % 16;
      m[4 * l] = static_cast<std::uint8_t>(std::min(plan.off0[64 * k + j] - lo, 63));
      m[4 * l + 1] = 0;  // zeroed by the pick's write mask
      m[4 * l + 2] = static_cast<std::uint8_t>(std::min(plan.off1[64 * k + j] - lo, 63));
      m[4 * l + 3] = 0;
    }
  }
  const int pairs = groups / 2;
  plan.pairMask2.resize(pairs * 4);
  plan.weightMask2.resize(pairs * 4);
  for (int p = 0; p < pairs; ++p)
    for (int l = 0; l < 4; ++l) {
      const int q0 = 8 * p + l, q1 = 8 * p + 4 + l;
      std::copy(plan.pairMask[q0].begin(), plan.pairMask[q0].end(), plan.pairMask2[4 * p + l].begin());
      std::copy(plan.pairMask[q1].begin(), plan.pairMask[q1].end(), plan.pairMask2[4 * p + l].begin() + 16);
      std::copy(plan.weightMask[q0].begin(), plan.weightMask[q0].end(), plan.weightMask2[4 * p + l].begin());
      std::copy(plan.weightMask[q1].begin(), plan.weightMask[q1].end(), plan.weightMask2[4 * p + l].begin() + 16);
    }
}

// The weights of one row as 16-bit pairs per output pixel: w00|w01 for row a
// and w10|w11 for row b (each weight is at most 1024).
template <typename Real>
inline void RowWeightsBody(const float* u, int dw, float vf, std::uint32_t* __restrict wa,
                           std::uint32_t* __restrict wb) {
  const Real one = Real(1), k = Real(1024), v = static_cast<Real>(vf);
  for (int x = 0; x < dw; ++x) {
    const Real ux = static_cast<Real>(u[x]);
    const auto w00 = static_cast<std::uint32_t>(static_cast<int>((one - ux) * (one - v) * k));
    const auto w10 = static_cast<std::uint32_t>(static_cast<int>((one - ux) * v * k));
    const auto w01 = static_cast<std::uint32_t>(static_cast<int>(ux * (one - v) * k));
    const auto w11 = static_cast<std::uint32_t>(static_cast<int>(ux * v * k));
    wa[x] = w00 | w01 << 16;
    wb[x] = w10 | w11 << 16;
  }
}

ZEL_PIXEL_KERNEL void RowWeightsDouble(const float* u, int dw, float v, std::uint32_t* wa, std::uint32_t* wb) {
  RowWeightsBody<double>(u, dw, v, wa, wb);
}

ZEL_PIXEL_KERNEL void RowWeightsFloat(const float* u, int dw, float v, std::uint32_t* wa, std::uint32_t* wb) {
  RowWeightsBody<float>(u, dw, v, wa, wb);
}

inline BYTE ScalarByte(const BYTE* a, const BYTE* b, int o0, int o1, std::uint32_t wa, std::uint32_t wb) {
  const int w00 = static_cast<int>(wa & 0xFFFF), w01 = static_cast<int>(wa >> 16);
  const int w10 = static_cast<int>(wb & 0xFFFF), w11 = static_cast<int>(wb >> 16);
  return static_cast<BYTE>((a[o0] * w00 + b[o0] * w10 + a[o1] * w01 + b[o1] * w11) >> 10);
}

// Output bytes [from, to) the plain way; weights per output byte when
// PerByte, per pixel otherwise.
template <bool PerByte>
void BytesScalar(const BYTE* a, const BYTE* b, BYTE* out, const ColumnPlan& plan, int from, int to,
                 const std::uint32_t* wa, const std::uint32_t* wb) {
  for (int j = from; j < to; ++j) {
    const int w = PerByte ? j : plan.pixel[j];
    out[j] = ScalarByte(a, b, plan.off0[j], plan.off1[j], wa[w], wb[w]);
  }
}

std::atomic<bool> g_vectorAllowed{true};

#if defined(__x86_64__)
__attribute__((target("ssse3"))) inline __m128i Load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// One quad: its (c0, c1) pairs from each row's window times that row's weights.
template <bool PerByte>
__attribute__((target("ssse3"))) inline __m128i Quad(__m128i rowA, __m128i rowB, const ColumnPlan& plan, int q,
                                                      const std::uint32_t* wa, const std::uint32_t* wb) {
  const __m128i mask = Load16(plan.pairMask[q].data());
  __m128i weightA, weightB;
  if constexpr (PerByte) {
    weightA = Load16(wa + 4 * q);
    weightB = Load16(wb + 4 * q);
  } else {
    const __m128i spread = Load16(plan.weightMask[q].data());
    weightA = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wa + plan.weightPixel[q])), spread);
    weightB = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wb + plan.weightPixel[q])), spread);
  }
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(rowA, mask), weightA),
                                    _mm_madd_epi16(_mm_shuffle_epi8(rowB, mask), weightB));
  return _mm_srli_epi32(sum, 10);
}

// One group of sixteen output bytes.
template <bool PerByte>
__attribute__((target("ssse3"))) inline void GroupSsse3(const BYTE* a, const BYTE* b, BYTE* out, const ColumnPlan& plan,
                                                         int g, const std::uint32_t* wa, const std::uint32_t* wb) {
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

template <bool PerByte>
__attribute__((target("ssse3"))) void RowSsse3(const BYTE* a, const BYTE* b, BYTE* out, const ColumnPlan& plan,
                                               const std::uint32_t* wa, const std::uint32_t* wb) {
  const int groups = plan.bytes / 16;
  for (int g = 0; g < groups; ++g) GroupSsse3<PerByte>(a, b, out, plan, g, wa, wb);
  BytesScalar<PerByte>(a, b, out, plan, groups * 16, plan.bytes, wa, wb);
}

#if defined(__GNUC__) && !defined(__clang__)
#define ZEL_HAVE_AVX2_SCALE 1
// 256-bit values only pass between functions built for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

__attribute__((target("avx2"))) inline __m256i Load32(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i Both(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Thirty-two output bytes: groups 2p and 2p + 1 in the two lanes. The
// weights come per pair and quad (`pairWeights`, 8 per quad: the low group's
// four, then the high group's) or per pixel, spread here.
template <bool PerByte>
__attribute__((target("avx2"))) inline void PairAvx2(const BYTE* a, const BYTE* b, BYTE* out, const ColumnPlan& plan,
                                                       int p, const std::uint32_t* wa, const std::uint32_t* wb) {
  const int g = 2 * p;
  const __m256i rowA = Both(Load16(a + plan.window[g]), Load16(a + plan.window[g + 1]));
  const __m256i rowB = Both(Load16(b + plan.window[g]), Load16(b + plan.window[g + 1]));
  __m256i s[4];
  for (int l = 0; l < 4; ++l) {
    const int k = 4 * p + l;
    const __m256i mask = Load32(plan.pairMask2[k].data());
    __m256i weightA, weightB;
    if constexpr (PerByte) {
      weightA = Load32(wa + 8 * k);
      weightB = Load32(wb + 8 * k);
    } else {
      const int q0 = 8 * p + l, q1 = q0 + 4;
      const __m256i spread = Load32(plan.weightMask2[k].data());
      const auto pick = [&](const std::uint32_t* w) __attribute__((target("avx2"))) {
        return _mm256_shuffle_epi8(
            Both(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + plan.weightPixel[q0])),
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
__attribute__((target("avx2"))) void RowAvx2(const BYTE* a, const BYTE* b, BYTE* out, const ColumnPlan& plan,
                                             const std::uint32_t* wa, const std::uint32_t* wb, const std::uint32_t* pa,
                                             const std::uint32_t* pb) {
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
__attribute__((target("avx2"))) inline void PairAvx2Twice(const BYTE* a, const BYTE* b, BYTE* out0, BYTE* out1,
                                                            const ColumnPlan& plan, int p, const std::uint32_t* const w[4]) {
  const int g = 2 * p;
  const __m256i rowA = Both(Load16(a + plan.window[g]), Load16(a + plan.window[g + 1]));
  const __m256i rowB = Both(Load16(b + plan.window[g]), Load16(b + plan.window[g + 1]));
  __m256i s0[4], s1[4];
  for (int l = 0; l < 4; ++l) {
    const int k = 4 * p + l;
    const __m256i mask = Load32(plan.pairMask2[k].data());
    const __m256i pa = _mm256_shuffle_epi8(rowA, mask), pb = _mm256_shuffle_epi8(rowB, mask);
    __m256i weight[4];
    if constexpr (PerByte) {
      for (int i = 0; i < 4; ++i) weight[i] = Load32(w[i] + 8 * k);
    } else {
      const int q0 = 8 * p + l, q1 = q0 + 4;
      const __m256i spread = Load32(plan.weightMask2[k].data());
      for (int i = 0; i < 4; ++i)
        weight[i] = _mm256_shuffle_epi8(Both(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w[i] + plan.weightPixel[q0])),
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
__attribute__((target("avx2"))) void RowsAvx2Twice(const BYTE* a, const BYTE* b, BYTE* out0, BYTE* out1,
                                                   const ColumnPlan& plan, const std::uint32_t* const weights[4],
                                                   const std::uint32_t* const pixelWeights[4]) {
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

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && g_vectorAllowed.load(std::memory_order_relaxed);
}

// AVX-512: 64 output bytes a block. One byte permute per source row and
// quarter makes the (c0, c1) pairs from a 64-byte window; the per-pixel
// weights are spread over a quarter's bytes by a dword permute whose pattern
// depends only on where the quarter starts within a pixel.
#define ZEL_HAVE_AVX512_SCALE 1
#define ZEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
// GCC 12 takes the undefined source of its own masked intrinsics for an
// uninitialised variable.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The spread pattern of a quarter starting `phase` bytes into a pixel.
ZEL_AVX512 inline __m512i SpreadPattern(int phase, int bpp) {
  alignas(64) int idx[16];
  for (int j = 0; j < 16; ++j) idx[j] = (phase + j) / bpp;
  return _mm512_load_si512(idx);
}

// Rows output rows from source rows a and b; w[2r], w[2r + 1] are output row
// r's weights of rows a and b, per output byte when PerByte (no spreading
// left to do), per pixel otherwise.
template <int Rows, int Bpp, bool PerByte>
ZEL_AVX512 void RowsAvx512(const BYTE* a, const BYTE* b, BYTE* const* outs, const ColumnPlan& plan,
                           const std::uint32_t* const* w) {
  const int blocks = plan.bytes / 64;
  // Dword k*4 + i of the packed result holds quarter k's chunk i; the output
  // wants it at i*4 + k.
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m512i pattern[Bpp];
  for (int p = 0; p < Bpp; ++p) pattern[p] = SpreadPattern(p, Bpp);
  constexpr __mmask64 kEven = 0x5555555555555555ull;
  // Local copies: the stores to the rows could otherwise alias the plan.
  const std::uint8_t* const blockOk = plan.blockOk.data();
  const int* const blockWindow = plan.blockWindow.data();
  const std::uint64_t* const blockLoad = plan.blockLoad.data();
  const auto* const quarterMask = plan.quarterMask.data();
  const std::uint32_t* wr[2 * Rows];
  BYTE* out[Rows];
  for (int r = 0; r < Rows; ++r) {
    out[r] = outs[r];
    wr[2 * r] = w[2 * r];
    wr[2 * r + 1] = w[2 * r + 1];
  }
  for (int k = 0; k < blocks; ++k) {
    if (!blockOk[k]) {
      for (int r = 0; r < Rows; ++r)
        for (int g = 4 * k; g < 4 * k + 4; ++g) GroupSsse3<PerByte>(a, b, out[r], plan, g, wr[2 * r], wr[2 * r + 1]);
      continue;
    }
    const __m512i rowA = _mm512_maskz_loadu_epi8(blockLoad[k], a + blockWindow[k]);
    const __m512i rowB = _mm512_maskz_loadu_epi8(blockLoad[k], b + blockWindow[k]);
    __m512i s[Rows][4];
    for (int q = 0; q < 4; ++q) {
      const __m512i mask = _mm512_loadu_si512(quarterMask[4 * k + q].data());
      const __m512i pa = _mm512_maskz_permutexvar_epi8(kEven, mask, rowA);
      const __m512i pb = _mm512_maskz_permutexvar_epi8(kEven, mask, rowB);
      const int first = 64 * k + 16 * q;
      for (int r = 0; r < Rows; ++r) {
        __m512i wa, wb;
        if constexpr (PerByte) {
          wa = _mm512_loadu_si512(wr[2 * r] + first);
          wb = _mm512_loadu_si512(wr[2 * r + 1] + first);
        } else {
          const int pixel = first / Bpp, phase = first % Bpp;
          const __mmask16 used = static_cast<__mmask16>((1u << ((phase + 15) / Bpp + 1)) - 1);
          wa = _mm512_permutexvar_epi32(pattern[phase], _mm512_maskz_loadu_epi32(used, wr[2 * r] + pixel));
          wb = _mm512_permutexvar_epi32(pattern[phase], _mm512_maskz_loadu_epi32(used, wr[2 * r + 1] + pixel));
        }
        s[r][q] = _mm512_srli_epi32(_mm512_add_epi32(_mm512_madd_epi16(pa, wa), _mm512_madd_epi16(pb, wb)), 10);
      }
    }
    for (int r = 0; r < Rows; ++r) {
      const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(s[r][0], s[r][1]), _mm512_packs_epi32(s[r][2], s[r][3]));
      _mm512_storeu_si512(out[r] + 64 * k, _mm512_permutexvar_epi32(order, packed));
    }
  }
  const int groups = plan.bytes / 16;
  for (int r = 0; r < Rows; ++r) {
    for (int g = 4 * blocks; g < groups; ++g) GroupSsse3<PerByte>(a, b, out[r], plan, g, wr[2 * r], wr[2 * r + 1]);
    BytesScalar<PerByte>(a, b, out[r], plan, groups * 16, plan.bytes, wr[2 * r], wr[2 * r + 1]);
  }
}

template <int Rows, bool PerByte>
ZEL_AVX512 void RowsAvx512(const BYTE* a, const BYTE* b, BYTE* const* outs, const ColumnPlan& plan, int bpp,
                           const std::uint32_t* const* w) {
  if (bpp == 3)
    RowsAvx512<Rows, 3, PerByte>(a, b, outs, plan, w);
  else
    RowsAvx512<Rows, 4, PerByte>(a, b, outs, plan, w);
}

// A row's per-pixel weights, as RowWeightsBody makes them: the same
// products in the same order and precision, so the same truncations. Cheaper
// per row than keeping a frame's weights and reading them back from memory.
ZEL_AVX512 void RowWeightsDoubleAvx512(const float* u, int dw, float vf, std::uint32_t* wa, std::uint32_t* wb) {
  // Scaling by 1024 is exact and binary rounding is scale-invariant (no
  // product here comes near the subnormals), so (1 - u) * ((1 - v) * 1024)
  // rounds exactly as ((1 - u) * (1 - v)) * 1024 does, with one multiply less.
  const __m512d one = _mm512_set1_pd(1.0), k = _mm512_set1_pd(1024.0), v = _mm512_set1_pd(vf);
  const __m512d oneVk = _mm512_mul_pd(_mm512_sub_pd(one, v), k), vk = _mm512_mul_pd(v, k);
  for (int x = 0; x < dw; x += 8) {
    const __mmask8 m = static_cast<__mmask8>(dw - x >= 8 ? 0xFF : (1u << (dw - x)) - 1);
    const __m512d ux = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, u + x));
    const __m512d oneU = _mm512_sub_pd(one, ux);
    const __m256i w00 = _mm512_cvttpd_epi32(_mm512_mul_pd(oneU, oneVk));
    const __m256i w10 = _mm512_cvttpd_epi32(_mm512_mul_pd(oneU, vk));
    const __m256i w01 = _mm512_cvttpd_epi32(_mm512_mul_pd(ux, oneVk));
    const __m256i w11 = _mm512_cvttpd_epi32(_mm512_mul_pd(ux, vk));
    _mm256_mask_storeu_epi32(wa + x, m, _mm256_or_si256(w00, _mm256_slli_epi32(w01, 16)));
    _mm256_mask_storeu_epi32(wb + x, m, _mm256_or_si256(w10, _mm256_slli_epi32(w11, 16)));
  }
}

ZEL_AVX512 void RowWeightsFloatAvx512(const float* u, int dw, float vf, std::uint32_t* wa, std::uint32_t* wb) {
  const __m512 one = _mm512_set1_ps(1.0f), k = _mm512_set1_ps(1024.0f), v = _mm512_set1_ps(vf);
  const __m512 oneVk = _mm512_mul_ps(_mm512_sub_ps(one, v), k), vk = _mm512_mul_ps(v, k);
  for (int x = 0; x < dw; x += 16) {
    const __mmask16 m = static_cast<__mmask16>(dw - x >= 16 ? 0xFFFF : (1u << (dw - x)) - 1);
    const __m512 ux = _mm512_maskz_loadu_ps(m, u + x);
    const __m512 oneU = _mm512_sub_ps(one, ux);
    const __m512i w00 = _mm512_cvttps_epi32(_mm512_mul_ps(oneU, oneVk));
    const __m512i w10 = _mm512_cvttps_epi32(_mm512_mul_ps(oneU, vk));
    const __m512i w01 = _mm512_cvttps_epi32(_mm512_mul_ps(ux, oneVk));
    const __m512i w11 = _mm512_cvttps_epi32(_mm512_mul_ps(ux, vk));
    _mm512_mask_storeu_epi32(wa + x, m, _mm512_or_si512(w00, _mm512_slli_epi32(w01, 16)));
    _mm512_mask_storeu_epi32(wb + x, m, _mm512_or_si512(w10, _mm512_slli_epi32(w11, 16)));
  }
}

std::atomic<bool> g_avx512Allowed{true};

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has && g_vectorAllowed.load(std::memory_order_relaxed) && g_avx512Allowed.load(std::memory_order_relaxed);
}
#endif

// Per-pixel weights to per-output-byte weights, a quad at a time.
__attribute__((target("ssse3"))) void SpreadSsse3(const ColumnPlan& plan, const std::uint32_t* perPixel,
                                                  std::uint32_t* perByte) {
  const int quads = plan.bytes / 16 * 4;
  for (int q = 0; q < quads; ++q) {
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(perPixel + plan.weightPixel[q]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(perByte + 4 * q),
                     _mm_shuffle_epi8(w, Load16(plan.weightMask[q].data())));
  }
  for (int j = quads * 4; j < plan.bytes; ++j) perByte[j] = perPixel[plan.pixel[j]];
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has && g_vectorAllowed.load(std::memory_order_relaxed);
}
#else
bool HasSsse3() { return false; }
#endif

// Per-pixel weights to the per-pair layout of the AVX2 loop.
void SpreadPairs(const ColumnPlan& plan, const std::uint32_t* perPixel, std::uint32_t* perPair) {
  const int pairs = plan.bytes / 32;
  for (int p = 0; p < pairs; ++p)
    for (int l = 0; l < 4; ++l)
      for (int i = 0; i < 4; ++i) {
        perPair[(4 * p + l) * 8 + i] = perPixel[plan.pixel[4 * (8 * p + l) + i]];
        perPair[(4 * p + l) * 8 + 4 + i] = perPixel[plan.pixel[4 * (8 * p + 4 + l) + i]];
      }
}

void Spread(const ColumnPlan& plan, const std::uint32_t* perPixel, std::uint32_t* perByte) {
#if defined(__x86_64__)
  if (HasSsse3()) return SpreadSsse3(plan, perPixel, perByte);
#endif
  for (int j = 0; j < plan.bytes; ++j) perByte[j] = perPixel[plan.pixel[j]];
}

constexpr std::size_t kFrameWeightBytes = 32u << 20;
constexpr std::size_t kFrameWeightBytesWidest = 4u << 20;

void Scale(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp, bool doubleWeights, int slack) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // Scratch kept per thread so that a frame costs no allocation once warm.
  // A video frame is scaled the same way every time, so the plan, the row
  // fractions and the two kept weight rows stay valid from call to call
  // while the geometry is the same.
  struct Geometry {
    int sw, sh, dw, dh, bpp, overRead;
    bool doubleWeights, vector, wide, wide512;
    bool operator==(const Geometry&) const = default;
  };
  thread_local Geometry last{};
  thread_local ColumnPlan plan;
  thread_local std::vector<float> rowFraction;
  thread_local bool perByte = false;
  thread_local std::vector<std::uint32_t> pixelWeights[2][2];  // [slot][row a or b], per output pixel
  thread_local std::vector<std::uint32_t> byteWeights[2][2];   // the same per output byte
  thread_local float weightsFor[2];                             // the fraction each slot holds, -1 none
  // Where fractions do not repeat, every row's per-pixel weights, kept for
  // the next frame of the same geometry when they fit in kFrameWeightBytes.
  thread_local std::vector<std::uint32_t> frameWeights;

  const bool vector = HasSsse3();
#if ZEL_HAVE_AVX2_SCALE
  const bool wide = vector && HasAvx2();
#else
  const bool wide = false;
#endif
#if ZEL_HAVE_AVX512_SCALE
  const bool wide512 = vector && HasAvx512();
#else
  const bool wide512 = false;
#endif
  const float yscale = static_cast<float>(sh) / static_cast<float>(dh);
  const Geometry geometry{sw, sh, dw, dh, bpp, slack >= 16 ? 16 : 0, doubleWeights, vector, wide, wide512};
  if (!(geometry == last)) {
    last = geometry;
    PlanColumns(plan, sw, dw, bpp, geometry.overRead);
    rowFraction.resize(dh);
    for (int y = 0; y < dh; ++y) {
      const float fy = static_cast<float>(y) * yscale;
      rowFraction[y] = fy - static_cast<float>(static_cast<int>(fy));
    }
    // Integer zooms and doublings alternate a couple of row fractions: then
    // the weights are spread over the output bytes once and reused; otherwise
    // each row computes per-pixel weights and the pixel loop spreads them.
    float distinct[3];
    int distinctCount = 0;
    for (int y = 0; y < dh && distinctCount <= 2; ++y)
      if (std::find(distinct, distinct + distinctCount, rowFraction[y]) == distinct + distinctCount)
        distinct[distinctCount++] = rowFraction[y];
    perByte = distinctCount <= 2 || !vector;
    for (auto& slot : pixelWeights)
      for (auto& w : slot) w.resize(static_cast<std::size_t>(dw) + 1);  // a quad loads one pixel past its first
    if (perByte)
      for (auto& slot : byteWeights)
        for (auto& w : slot) w.resize(static_cast<std::size_t>(plan.bytes));
    weightsFor[0] = weightsFor[1] = -1.0f;
    frameWeights.clear();
    const std::size_t rowWords = static_cast<std::size_t>(dw) + 1;
    // The AVX-512 loop makes a row's weights faster than it reads them back
    // from memory, but not from the cache.
    const std::size_t keepLimit = wide512 ? kFrameWeightBytesWidest : kFrameWeightBytes;
    if (!perByte && 2 * rowWords * dh * sizeof(std::uint32_t) <= keepLimit) {
      frameWeights.resize(2 * rowWords * dh);
      auto* rowWeights = doubleWeights ? &RowWeightsDouble : &RowWeightsFloat;
      for (int y = 0; y < dh; ++y)
        rowWeights(plan.u.data(), dw, rowFraction[y], &frameWeights[2 * y * rowWords],
                   &frameWeights[(2 * y + 1) * rowWords]);
    }
  }
  const std::size_t n = static_cast<std::size_t>(plan.bytes);

  // The slot holding the weights of fraction v, computed when missing, never
  // taking the slot `keep` (in use by the other row of a pair).
  const auto slotFor = [&](float v, int keep) {
    if (weightsFor[0] == v) return 0;
    if (weightsFor[1] == v) return 1;
    const int slot = keep == 0 ? 1 : keep == 1 ? 0 : (weightsFor[0] < 0 ? 0 : 1);
    weightsFor[slot] = v;
    auto* rowWeights = doubleWeights ? &RowWeightsDouble : &RowWeightsFloat;
#if ZEL_HAVE_AVX512_SCALE
    if (wide512) rowWeights = doubleWeights ? &RowWeightsDoubleAvx512 : &RowWeightsFloatAvx512;
#endif
    rowWeights(plan.u.data(), dw, v, pixelWeights[slot][0].data(), pixelWeights[slot][1].data());
    if (perByte) {
      for (int r = 0; r < 2; ++r) {
        if (wide && !wide512)
          SpreadPairs(plan, pixelWeights[slot][r].data(), byteWeights[slot][r].data());
        else
          Spread(plan, pixelWeights[slot][r].data(), byteWeights[slot][r].data());
      }
    }
    return slot;
  };
  // Source rows of output row y.
  const auto sourceRows = [&](int y) {
    const int iy = static_cast<int>(static_cast<float>(y) * yscale);
    const int r0 = std::max(0, std::min(iy, sh - 2));
    return std::pair<int, int>(r0, y == dh - 1 ? r0 : std::min(r0 + 1, sh - 1));
  };

  // Per-pixel weights of row y (rows a and b), from the frame cache or a slot.
  const std::size_t rowWords = static_cast<std::size_t>(dw) + 1;
  const auto pixelWeightsOf = [&](int y, int slot) {
    if (!frameWeights.empty())
      return std::pair<const std::uint32_t*, const std::uint32_t*>(&frameWeights[2 * y * rowWords],
                                                                   &frameWeights[(2 * y + 1) * rowWords]);
    return std::pair<const std::uint32_t*, const std::uint32_t*>(pixelWeights[slot][0].data(),
                                                                 pixelWeights[slot][1].data());
  };

  const std::size_t srcStride = static_cast<std::size_t>(sw) * bpp;
  for (int y = 0; y < dh; ++y) {
    const auto [r0, r1] = sourceRows(y);
    const float v = rowFraction[y];
#if ZEL_HAVE_AVX512_SCALE
    if (wide512) {
      const BYTE* a = src + r0 * srcStride;
      const BYTE* b = src + r1 * srcStride;
      BYTE* const outs[2] = {dst + static_cast<std::size_t>(y) * n, dst + static_cast<std::size_t>(y + 1) * n};
      const int s0 = frameWeights.empty() ? slotFor(v, -1) : 0;
      const auto weightsOf = [&](int row, int slot) {
        if (perByte)
          return std::pair<const std::uint32_t*, const std::uint32_t*>(byteWeights[slot][0].data(),
                                                                       byteWeights[slot][1].data());
        return pixelWeightsOf(row, slot);
      };
      const auto [p0a, p0b] = weightsOf(y, s0);
      if (y + 1 < dh && sourceRows(y + 1) == std::pair<int, int>(r0, r1)) {
        const int s1 = frameWeights.empty() ? slotFor(rowFraction[y + 1], s0) : 0;
        const auto [p1a, p1b] = weightsOf(y + 1, s1);
        const std::uint32_t* const w[4] = {p0a, p0b, p1a, p1b};
        if (perByte)
          RowsAvx512<2, true>(a, b, outs, plan, bpp, w);
        else
          RowsAvx512<2, false>(a, b, outs, plan, bpp, w);
        ++y;
      } else {
        const std::uint32_t* const w[2] = {p0a, p0b};
        if (perByte)
          RowsAvx512<1, true>(a, b, outs, plan, bpp, w);
        else
          RowsAvx512<1, false>(a, b, outs, plan, bpp, w);
      }
      continue;
    }
#endif
#if ZEL_HAVE_AVX2_SCALE
    if (wide && y + 1 < dh && sourceRows(y + 1) == std::pair<int, int>(r0, r1) && rowFraction[y + 1] != v) {
      const BYTE* a = src + r0 * srcStride;
      const BYTE* b = src + r1 * srcStride;
      BYTE* out0 = dst + static_cast<std::size_t>(y) * n;
      BYTE* out1 = out0 + n;
      const int s0 = frameWeights.empty() ? slotFor(v, -1) : 0;
      const int s1 = frameWeights.empty() ? slotFor(rowFraction[y + 1], s0) : 0;
      const auto [p0a, p0b] = pixelWeightsOf(y, s0);
      const auto [p1a, p1b] = pixelWeightsOf(y + 1, s1);
      const std::uint32_t* const pw[4] = {p0a, p0b, p1a, p1b};
      if (perByte) {
        const std::uint32_t* const bw[4] = {byteWeights[s0][0].data(), byteWeights[s0][1].data(),
                                            byteWeights[s1][0].data(), byteWeights[s1][1].data()};
        RowsAvx2Twice<true>(a, b, out0, out1, plan, bw, pw);
      } else {
        RowsAvx2Twice<false>(a, b, out0, out1, plan, pw, pw);
      }
      ++y;
      continue;
    }
#endif
    if (!perByte && !frameWeights.empty()) {
      const auto [pa, pb] = pixelWeightsOf(y, 0);
      const BYTE* a = src + r0 * srcStride;
      const BYTE* b = src + r1 * srcStride;
      BYTE* out = dst + static_cast<std::size_t>(y) * n;
#if ZEL_HAVE_AVX2_SCALE
      if (wide) {
        RowAvx2<false>(a, b, out, plan, pa, pb, pa, pb);
        continue;
      }
#endif
      // Only the vector path goes without per-byte weights (perByte is set otherwise).
      RowSsse3<false>(a, b, out, plan, pa, pb);
      continue;
    }
    const int slot = slotFor(v, -1);
    const BYTE* a = src + r0 * srcStride;
    const BYTE* b = src + r1 * srcStride;
    BYTE* out = dst + static_cast<std::size_t>(y) * n;
    const auto& w = perByte ? byteWeights[slot] : pixelWeights[slot];
#if ZEL_HAVE_AVX2_SCALE
    if (wide) {
      const auto& pw = pixelWeights[slot];
      if (perByte)
        RowAvx2<true>(a, b, out, plan, w[0].data(), w[1].data(), pw[0].data(), pw[1].data());
      else
        RowAvx2<false>(a, b, out, plan, pw[0].data(), pw[1].data(), pw[0].data(), pw[1].data());
      continue;
    }
#endif
#if defined(__x86_64__)
    if (vector) {
      if (perByte)
        RowSsse3<true>(a, b, out, plan, w[0].data(), w[1].data());
      else
        RowSsse3<false>(a, b, out, plan, w[0].data(), w[1].data());
      continue;
    }
#endif
    BytesScalar<true>(a, b, out, plan, 0, plan.bytes, w[0].data(), w[1].data());
  }
}

}  // namespace

void AllowVectorPath(bool allowed) { g_vectorAllowed.store(allowed); }

void AllowWidestPath([[maybe_unused]] bool allowed) {
#if ZEL_HAVE_AVX512_SCALE
  g_avx512Allowed.store(allowed);
#endif
}

void ScaleDoubleWeights(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int slack) {
  Scale(src, sw, sh, dst, dw, dh, 3, true, slack);
}

void ScaleFloatWeights(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp) {
  if (bpp == 3 || bpp == 4) Scale(src, sw, sh, dst, dw, dh, bpp, false, 0);
}

}  // namespace zel::bilinear
