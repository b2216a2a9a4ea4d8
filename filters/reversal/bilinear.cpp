// The bilinear scaler. Everything that depends only on the column (source
// offsets, fractions, shuffle masks) is planned once per call; the weights
// once per distinct row fraction; the pixel loop is integer only. The loop
// works on output bytes rather than pixels: byte j of a row belongs to pixel
// j / bpp, channel j % bpp, and with SSSE3 four bytes are summed at a time
// from two 8-byte source windows (rows a and b side by side in one register).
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

struct ColumnPlan {
  int bytes = 0;                 // output bytes per row
  std::vector<int> off0, off1;   // per output byte: source byte of column c0 / c1
  std::vector<int> pixel;        // per output byte: its pixel
  std::vector<float> u;          // per output pixel
  // Per group of 16 output bytes: usable by the vector loop, the source
  // window start of each of its four quads, and the two shuffle masks per quad.
  std::vector<std::uint8_t> groupOk;
  std::vector<int> base;
  std::vector<std::array<std::uint8_t, 16>> mask0, mask1;
  // The quad's weights come from the per-pixel weights of its first pixel and
  // the next one (a quad never spans more than two pixels).
  std::vector<int> weightBase;
  std::vector<std::array<std::uint8_t, 16>> weightMask;
};

void PlanColumns(ColumnPlan& plan, int sw, int dw, int bpp) {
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
  plan.base.resize(groups * 4);
  plan.mask0.resize(groups * 4);
  plan.mask1.resize(groups * 4);
  plan.weightBase.resize(groups * 4);
  plan.weightMask.resize(groups * 4);
  for (int q = 0; q < groups * 4; ++q) {
    const int first = plan.pixel[4 * q];
    plan.weightBase[q] = first;
    for (int l = 0; l < 4; ++l)
      for (int i = 0; i < 4; ++i)
        plan.weightMask[q][4 * l + i] = static_cast<std::uint8_t>(4 * (plan.pixel[4 * q + l] - first) + i);
    int lo = plan.off0[4 * q], hi = lo;
    for (int l = 0; l < 4; ++l) {
      lo = std::min({lo, plan.off0[4 * q + l], plan.off1[4 * q + l]});
      hi = std::max({hi, plan.off0[4 * q + l], plan.off1[4 * q + l]});
    }
    // An 8-byte window that stays inside the source row.
    if (hi - lo > 7 || lo + 8 > rowBytes) plan.groupOk[q / 4] = 0;
    plan.base[q] = lo;
    auto& m0 = plan.mask0[q];
    auto& m1 = plan.mask1[q];
    for (int l = 0; l < 4; ++l) {
      // Lane l: row a's byte as 16 bits, then row b's (the upper 8 bytes).
      const int i0 = std::min(plan.off0[4 * q + l] - lo, 7), i1 = std::min(plan.off1[4 * q + l] - lo, 7);
      m0[4 * l] = static_cast<std::uint8_t>(i0);
      m0[4 * l + 1] = 0x80;
      m0[4 * l + 2] = static_cast<std::uint8_t>(8 + i0);
      m0[4 * l + 3] = 0x80;
      m1[4 * l] = static_cast<std::uint8_t>(i1);
      m1[4 * l + 1] = 0x80;
      m1[4 * l + 2] = static_cast<std::uint8_t>(8 + i1);
      m1[4 * l + 3] = 0x80;
    }
  }
}

// The weights of one row as 16-bit pairs per output pixel: w00|w10 for column
// c0 and w01|w11 for c1 (each weight is at most 1024).
template <typename Real>
inline void RowWeightsBody(const float* u, int dw, float vf, std::uint32_t* __restrict wp0,
                           std::uint32_t* __restrict wp1) {
  const Real one = Real(1), k = Real(1024), v = static_cast<Real>(vf);
  for (int x = 0; x < dw; ++x) {
    const Real ux = static_cast<Real>(u[x]);
    const auto w00 = static_cast<std::uint32_t>(static_cast<int>((one - ux) * (one - v) * k));
    const auto w10 = static_cast<std::uint32_t>(static_cast<int>((one - ux) * v * k));
    const auto w01 = static_cast<std::uint32_t>(static_cast<int>(ux * (one - v) * k));
    const auto w11 = static_cast<std::uint32_t>(static_cast<int>(ux * v * k));
    wp0[x] = w00 | w10 << 16;
    wp1[x] = w01 | w11 << 16;
  }
}

ZEL_PIXEL_KERNEL void RowWeightsDouble(const float* u, int dw, float v, std::uint32_t* wp0, std::uint32_t* wp1) {
  RowWeightsBody<double>(u, dw, v, wp0, wp1);
}

ZEL_PIXEL_KERNEL void RowWeightsFloat(const float* u, int dw, float v, std::uint32_t* wp0, std::uint32_t* wp1) {
  RowWeightsBody<float>(u, dw, v, wp0, wp1);
}

inline BYTE ScalarByte(const BYTE* a, const BYTE* b, int o0, int o1, std::uint32_t p0, std::uint32_t p1) {
  const int w00 = static_cast<int>(p0 & 0xFFFF), w10 = static_cast<int>(p0 >> 16);
  const int w01 = static_cast<int>(p1 & 0xFFFF), w11 = static_cast<int>(p1 >> 16);
  return static_cast<BYTE>((a[o0] * w00 + b[o0] * w10 + a[o1] * w01 + b[o1] * w11) >> 10);
}

void RowScalar(const BYTE* a, const BYTE* b, BYTE* out, const ColumnPlan& plan, int from, const std::uint32_t* wp0,
               const std::uint32_t* wp1) {
  const int* off0 = plan.off0.data();
  const int* off1 = plan.off1.data();
  for (int j = from; j < plan.bytes; ++j) out[j] = ScalarByte(a, b, off0[j], off1[j], wp0[j], wp1[j]);
}

#if defined(__x86_64__)
__attribute__((target("ssse3"))) inline __m128i Load8(const void* p) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}

__attribute__((target("ssse3"))) inline __m128i Mask(const std::array<std::uint8_t, 16>& m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

// Four output bytes: rows a and b side by side, shuffled into (a, b) pairs
// of 16 bits for columns c0 and c1, times the (w00, w10) and (w01, w11)
// pairs of each byte's pixel. The weights are given per output byte
// (PerByte) or per pixel and shuffled out here.
template <bool PerByte>
__attribute__((target("ssse3"))) inline __m128i Quad(const BYTE* a, const BYTE* b, const ColumnPlan& plan, int q,
                                                      const std::uint32_t* wp0, const std::uint32_t* wp1) {
  const int base = plan.base[q];
  const __m128i ab = _mm_unpacklo_epi64(Load8(a + base), Load8(b + base));
  const __m128i p0 = _mm_shuffle_epi8(ab, Mask(plan.mask0[q]));
  const __m128i p1 = _mm_shuffle_epi8(ab, Mask(plan.mask1[q]));
  __m128i w0, w1;
  if constexpr (PerByte) {
    w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wp0 + 4 * q));
    w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wp1 + 4 * q));
  } else {
    w0 = _mm_shuffle_epi8(Load8(wp0 + plan.weightBase[q]), Mask(plan.weightMask[q]));
    w1 = _mm_shuffle_epi8(Load8(wp1 + plan.weightBase[q]), Mask(plan.weightMask[q]));
  }
  return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(p0, w0), _mm_madd_epi16(p1, w1)), 10);
}

template <bool PerByte>
__attribute__((target("ssse3"))) void RowSsse3(const BYTE* a, const BYTE* b, BYTE* out, const ColumnPlan& plan,
                                               const std::uint32_t* wp0, const std::uint32_t* wp1) {
  const int groups = plan.bytes / 16;
  for (int g = 0; g < groups; ++g) {
    const int j = 16 * g;
    if (!plan.groupOk[g]) {
      for (int i = j; i < j + 16; ++i) {
        const int w = PerByte ? i : plan.pixel[i];
        out[i] = ScalarByte(a, b, plan.off0[i], plan.off1[i], wp0[w], wp1[w]);
      }
      continue;
    }
    __m128i s[4];
    for (int l = 0; l < 4; ++l) s[l] = Quad<PerByte>(a, b, plan, 4 * g + l, wp0, wp1);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s[0], s[1]), _mm_packs_epi32(s[2], s[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), bytes);
  }
  if constexpr (PerByte) {
    RowScalar(a, b, out, plan, groups * 16, wp0, wp1);
  } else {
    for (int j = groups * 16; j < plan.bytes; ++j) {
      const int x = plan.pixel[j];
      out[j] = ScalarByte(a, b, plan.off0[j], plan.off1[j], wp0[x], wp1[x]);
    }
  }
}

// Per-pixel weights to per-output-byte weights, four bytes a shuffle.
__attribute__((target("ssse3"))) void ExpandSsse3(const ColumnPlan& plan, const std::uint32_t* perPixel,
                                                  std::uint32_t* perByte) {
  const int quads = plan.bytes / 16 * 4;
  for (int q = 0; q < quads; ++q) {
    const __m128i w = _mm_shuffle_epi8(Load8(perPixel + plan.weightBase[q]), Mask(plan.weightMask[q]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(perByte + 4 * q), w);
  }
  for (int j = quads * 4; j < plan.bytes; ++j) perByte[j] = perPixel[plan.pixel[j]];
}

std::atomic<bool> g_vectorAllowed{true};

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has && g_vectorAllowed.load(std::memory_order_relaxed);
}
#endif

void Expand(const ColumnPlan& plan, const std::uint32_t* perPixel, std::uint32_t* perByte) {
#if defined(__x86_64__)
  if (HasSsse3()) return ExpandSsse3(plan, perPixel, perByte);
#endif
  for (int j = 0; j < plan.bytes; ++j) perByte[j] = perPixel[plan.pixel[j]];
}

void Scale(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp, bool doubleWeights) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // Scratch kept per thread so that a frame costs no allocation once warm.
  thread_local ColumnPlan plan;
  thread_local std::vector<float> rowFraction;
  thread_local std::vector<std::uint32_t> pixelWeights[2][2];  // [slot][c0 or c1], per output pixel
  thread_local std::vector<std::uint32_t> byteWeights[2][2];   // the same per output byte
  PlanColumns(plan, sw, dw, bpp);
  const std::size_t n = static_cast<std::size_t>(plan.bytes);

  const float yscale = static_cast<float>(sh) / static_cast<float>(dh);
  rowFraction.resize(dh);
  for (int y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(y) * yscale;
    rowFraction[y] = fy - static_cast<float>(static_cast<int>(fy));
  }
  // Integer zooms and doublings alternate a couple of row fractions: then the
  // weights are laid out per output byte once and reused; otherwise each row
  // computes per-pixel weights and the pixel loop shuffles them out.
  std::vector<float> distinct;
  for (int y = 0; y < dh && distinct.size() <= 2; ++y)
    if (std::find(distinct.begin(), distinct.end(), rowFraction[y]) == distinct.end()) distinct.push_back(rowFraction[y]);
  bool perByte = distinct.size() <= 2;
#if defined(__x86_64__)
  const bool vector = HasSsse3();
#else
  const bool vector = false;
#endif
  if (!vector) perByte = true;

  for (auto& slot : pixelWeights)
    for (auto& w : slot) w.resize(static_cast<std::size_t>(dw) + 1);  // a quad loads one pixel past its first
  if (perByte)
    for (auto& slot : byteWeights)
      for (auto& w : slot) w.resize(n);
  float weightsFor[2] = {-1.0f, -1.0f};  // no row computed yet
  int nextSlot = 0;

  const std::size_t srcStride = static_cast<std::size_t>(sw) * bpp;
  for (int y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(y) * yscale;
    const int iy = static_cast<int>(fy);
    const float v = rowFraction[y];
    const int r0 = std::max(0, std::min(iy, sh - 2));
    const int r1 = y == dh - 1 ? r0 : std::min(r0 + 1, sh - 1);

    int slot = weightsFor[0] == v ? 0 : weightsFor[1] == v ? 1 : -1;
    if (slot < 0) {
      slot = nextSlot;
      nextSlot ^= 1;
      weightsFor[slot] = v;
      auto* rowWeights = doubleWeights ? &RowWeightsDouble : &RowWeightsFloat;
      rowWeights(plan.u.data(), dw, v, pixelWeights[slot][0].data(), pixelWeights[slot][1].data());
      if (perByte) {
        Expand(plan, pixelWeights[slot][0].data(), byteWeights[slot][0].data());
        Expand(plan, pixelWeights[slot][1].data(), byteWeights[slot][1].data());
      }
    }
    const BYTE* a = src + r0 * srcStride;
    const BYTE* b = src + r1 * srcStride;
    BYTE* out = dst + static_cast<std::size_t>(y) * n;
#if defined(__x86_64__)
    if (vector) {
      if (perByte)
        RowSsse3<true>(a, b, out, plan, byteWeights[slot][0].data(), byteWeights[slot][1].data());
      else
        RowSsse3<false>(a, b, out, plan, pixelWeights[slot][0].data(), pixelWeights[slot][1].data());
      continue;
    }
#endif
    RowScalar(a, b, out, plan, 0, byteWeights[slot][0].data(), byteWeights[slot][1].data());
  }
}

}  // namespace

void AllowVectorPath(bool allowed) {
#if defined(__x86_64__)
  g_vectorAllowed.store(allowed);
#else
  (void)allowed;
#endif
}

void ScaleDoubleWeights(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh) {
  Scale(src, sw, sh, dst, dw, dh, 3, true);
}

void ScaleFloatWeights(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp) {
  if (bpp == 3 || bpp == 4) Scale(src, sw, sh, dst, dw, dh, bpp, false);
}

}  // namespace zel::bilinear
