// Bilinear scaling with 10-bit fixed-point weights, shared by the zoom of the
// reversal filter and the application's picture and photo resize.
//
// For destination row y: fy = y * (sh / dh) in single precision, iy its
// integer part, v = fy - iy; source rows r0 = min(iy, sh - 2) and r0 + 1 (r0
// alone for the last row). Columns likewise with u. The fractions are taken
// before the clamp. Weights are (1-u)(1-v), (1-u)v, u(1-v) and uv times 1024,
// each truncated, computed in `Real` (double for the zoom, float for the
// resize); the channel sums are integers shifted right by 10.
//
// Weights only change with u and v, so they are computed once per column
// fraction and row, not per channel; the pixel loop is integer only. Sources
// narrower or lower than 2 pixels clamp to their one column or row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/types.h"

namespace zel::bilinear {

template <typename Real>
struct ColumnPlan {
  std::vector<int> c0, c1;  // byte offsets of the two source pixels
  std::vector<Real> u;
};

template <typename Real, int Bpp>
void Scale(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const float xscale = static_cast<float>(sw) / static_cast<float>(dw);
  const float yscale = static_cast<float>(sh) / static_cast<float>(dh);

  // Scratch kept per thread so that a frame costs no allocation once warm.
  thread_local ColumnPlan<Real> plan;
  // Per column the four weights as two 16-bit pairs, w00|w10 and w01|w11
  // (each weight is at most 1024), as the pixel loop's multiply-adds take them.
  thread_local std::vector<std::uint32_t> pairs[2];
  thread_local Real weightsFor[2];
  plan.c0.resize(dw);
  plan.c1.resize(dw);
  plan.u.resize(dw);
  for (int x = 0; x < dw; ++x) {
    const float fx = static_cast<float>(x) * xscale;
    const int ix = static_cast<int>(fx);
    plan.u[x] = static_cast<Real>(fx - static_cast<float>(ix));
    const int c0 = std::max(0, std::min(ix, sw - 2));
    const int c1 = x == dw - 1 ? c0 : std::min(c0 + 1, sw - 1);
    plan.c0[x] = c0 * Bpp;
    plan.c1[x] = c1 * Bpp;
  }
  for (auto& p : pairs) p.resize(static_cast<std::size_t>(dw) * 2);
  // Plain pointers: every access to a thread_local goes through its guard.
  const int* __restrict col0 = plan.c0.data();
  const int* __restrict col1 = plan.c1.data();
  const Real* __restrict fractions = plan.u.data();
  weightsFor[0] = weightsFor[1] = Real(-1);  // no row computed yet
  int nextSlot = 0;

  const std::size_t srcStride = static_cast<std::size_t>(sw) * Bpp;
  for (int y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(y) * yscale;
    const int iy = static_cast<int>(fy);
    const Real v = static_cast<Real>(fy - static_cast<float>(iy));
    const int r0 = std::max(0, std::min(iy, sh - 2));
    const int r1 = y == dh - 1 ? r0 : std::min(r0 + 1, sh - 1);

    // Rows repeat a few fractions (integer zooms alternate two): keep two.
    int slot = weightsFor[0] == v ? 0 : weightsFor[1] == v ? 1 : -1;
    if (slot < 0) {
      slot = nextSlot;
      nextSlot ^= 1;
      weightsFor[slot] = v;
      std::uint32_t* __restrict pw = pairs[slot].data();
      const Real one = Real(1), k = Real(1024);
      for (int x = 0; x < dw; ++x) {
        const Real u = fractions[x];
        const auto w00 = static_cast<std::uint32_t>(static_cast<int>((one - u) * (one - v) * k));
        const auto w10 = static_cast<std::uint32_t>(static_cast<int>((one - u) * v * k));
        const auto w01 = static_cast<std::uint32_t>(static_cast<int>(u * (one - v) * k));
        const auto w11 = static_cast<std::uint32_t>(static_cast<int>(u * v * k));
        pw[2 * x] = w00 | w10 << 16;
        pw[2 * x + 1] = w01 | w11 << 16;
      }
    }
    const std::uint32_t* pw = pairs[slot].data();
    const BYTE* a = src + r0 * srcStride;
    const BYTE* b = src + r1 * srcStride;
    BYTE* out = dst + static_cast<std::size_t>(y) * dw * Bpp;
    int x = 0;
#if defined(__SSE2__)
    // Four-byte loads: with 3-byte pixels the last source column would read
    // one byte past the row, so those columns go the scalar way.
    const int lastSafe = Bpp == 4 ? sw : sw - 1;
    const __m128i zero = _mm_setzero_si128();
    for (; x < dw; ++x) {
      const int c0 = col0[x], c1 = col1[x];
      if (c1 / Bpp >= lastSafe) break;  // columns only grow from here
      std::uint32_t a0, b0, a1, b1;
      std::memcpy(&a0, a + c0, 4);
      std::memcpy(&b0, b + c0, 4);
      std::memcpy(&a1, a + c1, 4);
      std::memcpy(&b1, b + c1, 4);
      // (a_k, b_k) pairs as 16-bit lanes times (w00, w10), and likewise for c1.
      const __m128i p0 = _mm_unpacklo_epi8(
          _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a0)), _mm_cvtsi32_si128(static_cast<int>(b0))), zero);
      const __m128i p1 = _mm_unpacklo_epi8(
          _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a1)), _mm_cvtsi32_si128(static_cast<int>(b1))), zero);
      const __m128i s0 = _mm_madd_epi16(p0, _mm_set1_epi32(static_cast<int>(pw[2 * x])));
      const __m128i s1 = _mm_madd_epi16(p1, _mm_set1_epi32(static_cast<int>(pw[2 * x + 1])));
      const __m128i sum = _mm_srli_epi32(_mm_add_epi32(s0, s1), 10);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
      const int packed = _mm_cvtsi128_si32(bytes);
      std::memcpy(out + Bpp * x, &packed, Bpp);
    }
#endif
    for (; x < dw; ++x) {
      const int c0 = col0[x], c1 = col1[x];
      const int w00 = static_cast<int>(pw[2 * x] & 0xFFFF), w10 = static_cast<int>(pw[2 * x] >> 16);
      const int w01 = static_cast<int>(pw[2 * x + 1] & 0xFFFF), w11 = static_cast<int>(pw[2 * x + 1] >> 16);
      for (int k = 0; k < Bpp; ++k)
        out[Bpp * x + k] = static_cast<BYTE>(
            (a[c0 + k] * w00 + b[c0 + k] * w10 + a[c1 + k] * w01 + b[c1 + k] * w11) >> 10);
    }
  }
}

}  // namespace zel::bilinear
