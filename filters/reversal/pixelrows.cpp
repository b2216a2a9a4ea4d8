#include "filters/reversal/internal/pixelrows.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zel::reversal::rows {
namespace {

std::atomic<bool> g_vectorAllowed{true};
std::atomic<bool> g_widestAllowed{true};

inline BYTE ClampByte(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The rules, one pixel or byte at a time; the vector loops leave the ends to these.
void ReverseScalar(BYTE* left, BYTE* right) {  // right: first byte of the last pixel
  for (; left < right; left += 3, right -= 3)
    for (int c = 0; c < 3; ++c) std::swap(left[c], right[c]);
}
void SwapScalar(BYTE* p, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) std::swap(p[3 * i], p[3 * i + 2]);
}
void GreyScalar(BYTE* p, std::size_t pixels, bool twoTone) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const int m = (p[3 * i] + p[3 * i + 1] + p[3 * i + 2]) / 3;
    const BYTE v = twoTone ? (m <= 128 ? 255 : 0) : static_cast<BYTE>(m);
    p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = v;
  }
}
// Sharpen as 10 x centre minus the 3 x 3 box: the box is three rows' sums of
// each byte with the same channel of the next two pixels, and a row's sums
// serve the three output rows that cover it.
void RowSumsScalar(const BYTE* r, std::int16_t* sums, int from, int to) {
  for (int i = from; i < to; ++i) sums[i] = static_cast<std::int16_t>(r[i] + r[i + 3] + r[i + 6]);
}
void SharpenFromSumsScalar(const std::int16_t* s0, const std::int16_t* s1, const std::int16_t* s2, const BYTE* centre,
                           BYTE* out, int from, int to) {
  for (int i = from; i < to; ++i) out[i] = ClampByte(10 * centre[i] - (s0[i] + s1[i] + s2[i]));
}
void EmbossScalar(BYTE* b, int from, int to) {
  for (int k = from; k < to; ++k) b[k] = ClampByte(b[k] + 125 - b[k + 3]);
}

#if defined(__x86_64__)
bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has && g_vectorAllowed.load(std::memory_order_relaxed);
}
bool HasSse2() { return g_vectorAllowed.load(std::memory_order_relaxed); }

// Five pixels are 15 bytes: the vector loops step by 15 over 16-byte loads
// and give the 16th byte back unchanged. Each loads its next chunk before it
// stores the current one: a load that overlaps a store just made cannot be
// served from the store buffer and would stall.
inline __m128i Bytes(const signed char (&b)[16]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)); }
const signed char kKeepLast[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
const signed char kKeepFirst[16] = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Reversed pixels of a chunk held in bytes 1..15, into bytes 0..14.
const signed char kReverseFromHigh[16] = {13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -128};
// Reversed pixels of a chunk held in bytes 0..14, into bytes 1..15.
const signed char kReverseToHigh[16] = {-128, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2};
const signed char kSwap[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
const signed char kBlue[16] = {0, -128, 3, -128, 6, -128, 9, -128, 12, -128, -128, -128, -128, -128, -128, -128};
const signed char kGreen[16] = {1, -128, 4, -128, 7, -128, 10, -128, 13, -128, -128, -128, -128, -128, -128, -128};
const signed char kRed[16] = {2, -128, 5, -128, 8, -128, 11, -128, 14, -128, -128, -128, -128, -128, -128, -128};
const signed char kSpread[16] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, -128};

// Mirrors the bytes [s, e) of a row five pixels from each end at a time,
// while 32 bytes or more lie between the ends (so the 16-byte accesses at both
// ends stay apart); moves s and e inward past what it did.
__attribute__((target("ssse3"))) void ReverseSsse3(BYTE* row, std::ptrdiff_t& s, std::ptrdiff_t& e) {
  const std::ptrdiff_t steps = e - s >= 32 ? (e - s - 32) / 30 + 1 : 0;
  if (steps == 0) return;
  const __m128i fromHigh = Bytes(kReverseFromHigh), toHigh = Bytes(kReverseToHigh);
  const __m128i keepLast = Bytes(kKeepLast), keepFirst = Bytes(kKeepFirst);
  __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s));
  __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + e - 16));
  for (std::ptrdiff_t k = 0; k < steps; ++k) {
    const __m128i newLeft = _mm_or_si128(_mm_shuffle_epi8(r, fromHigh), _mm_and_si128(l, keepLast));
    const __m128i newRight = _mm_or_si128(_mm_shuffle_epi8(l, toHigh), _mm_and_si128(r, keepFirst));
    if (k + 1 < steps) {  // the next chunks lie apart from this step's stores but for their shared unchanged byte
      l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s + 15));
      r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + e - 31));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + s), newLeft);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + e - 16), newRight);
    s += 15;
    e -= 15;
  }
}

// Runs `op` over the 15-byte chunks of `bytes` bytes; answers the pixels done.
template <typename Op>
__attribute__((target("ssse3"))) inline std::size_t Chunks15(BYTE* p, std::size_t bytes, Op op) {
  if (bytes < 16) return 0;
  const std::size_t steps = (bytes - 16) / 15 + 1;
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  for (std::size_t k = 0; k < steps; ++k) {
    const __m128i out = op(v);
    if (k + 1 < steps) v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15 * (k + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 15 * k), out);
  }
  return steps * 5;
}

__attribute__((target("ssse3"))) std::size_t SwapSsse3(BYTE* p, std::size_t pixels) {
  const __m128i swap = Bytes(kSwap);
  return Chunks15(p, pixels * 3, [&](__m128i v) __attribute__((target("ssse3"))) { return _mm_shuffle_epi8(v, swap); });
}

// (B + G + R) / 3 as (sum * 21846) >> 16, exact for every sum up to 765;
// for two-tone, m <= 128 exactly when the sum is at most 386.
__attribute__((target("ssse3"))) std::size_t GreySsse3(BYTE* p, std::size_t pixels, bool twoTone) {
  const __m128i blue = Bytes(kBlue), green = Bytes(kGreen), red = Bytes(kRed), spread = Bytes(kSpread);
  const __m128i keepLast = Bytes(kKeepLast), third = _mm_set1_epi16(21846), limit = _mm_set1_epi16(386),
                white = _mm_set1_epi16(255);
  return Chunks15(p, pixels * 3, [&](__m128i v) __attribute__((target("ssse3"))) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_shuffle_epi8(v, blue), _mm_shuffle_epi8(v, green)),
                                      _mm_shuffle_epi8(v, red));
    const __m128i m =
        twoTone ? _mm_andnot_si128(_mm_cmpgt_epi16(sum, limit), white) : _mm_mulhi_epu16(sum, third);
    const __m128i packed = _mm_packus_epi16(m, m);
    return _mm_or_si128(_mm_shuffle_epi8(packed, spread), _mm_and_si128(v, keepLast));
  });
}

// Vector widths for the sharpen and emboss loops: SSE2 everywhere, AVX2 where
// the processor has it. Unpacking and packing work per 128-bit lane in both,
// so the byte order comes out as it went in.
struct Sse2 {
  using V = __m128i;
  static constexpr int kBytes = 16;
  static V Load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(BYTE* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V Zero() { return _mm_setzero_si128(); }
  static V Set16(short x) { return _mm_set1_epi16(x); }
  static V Lo(V v, V z) { return _mm_unpacklo_epi8(v, z); }
  static V Hi(V v, V z) { return _mm_unpackhi_epi8(v, z); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Shl3(V a) { return _mm_slli_epi16(a, 3); }
  static V Pack(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
};

#if defined(__GNUC__) && !defined(__clang__)
#define ZEL_HAVE_AVX2_ROWS 1
// The AVX2 helpers are inlined into AVX2 functions only; no 256-bit value
// crosses a call between code built for different instruction sets.
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC push_options
#pragma GCC target("avx2")
struct Avx2 {
  using V = __m256i;
  static constexpr int kBytes = 32;
  static V Load(const BYTE* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(BYTE* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V Zero() { return _mm256_setzero_si256(); }
  static V Set16(short x) { return _mm256_set1_epi16(x); }
  static V Lo(V v, V z) { return _mm256_unpacklo_epi8(v, z); }
  static V Hi(V v, V z) { return _mm256_unpackhi_epi8(v, z); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V Shl3(V a) { return _mm256_slli_epi16(a, 3); }
  static V Pack(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
};
#pragma GCC pop_options
#endif

// b[k] + 125 - b[k + 3] lies in -130..380; packing saturates to 0..255. A
// block reads bytes up to 3 past its end, which the block before never wrote.
template <typename S>
__attribute__((always_inline)) inline int EmbossBody(BYTE* b, int n) {
  const auto zero = S::Zero(), bias = S::Set16(125);
  int k = 0;
  for (; k + S::kBytes <= n; k += S::kBytes) {
    const auto self = S::Load(b + k), next = S::Load(b + k + 3);
    const auto lo = S::Sub(S::Add(S::Lo(self, zero), bias), S::Lo(next, zero));
    const auto hi = S::Sub(S::Add(S::Hi(self, zero), bias), S::Hi(next, zero));
    S::Store(b + k, S::Pack(lo, hi));
  }
  return k;
}

// The separable sharpen's two loops over 16-bit lanes in byte order: widen
// loads bytes zero-extended, narrow saturates back to bytes in order.
struct Lanes128 {
  using V = __m128i;
  static constexpr int kLanes = 8;
  static V Widen(const BYTE* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()); }
  static V Load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(std::int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Times10(V a) { return _mm_mullo_epi16(a, _mm_set1_epi16(10)); }
  static void Narrow(BYTE* p, V lo, V hi) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi)); }
};

// Helpers take no lambdas: a lambda would not inherit its caller's target.
template <typename S>
__attribute__((always_inline)) inline void RowSumsStep(const BYTE* r, std::int16_t* sums, int i) {
  S::Store(sums + i, S::Add(S::Add(S::Widen(r + i), S::Widen(r + i + 3)), S::Widen(r + i + 6)));
}

template <typename S>
__attribute__((always_inline)) inline int RowSumsBody(const BYTE* r, std::int16_t* sums, int n) {
  if (n < S::kLanes) return 0;
  for (int i = 0; i + S::kLanes <= n; i += S::kLanes) RowSumsStep<S>(r, sums, i);
  // The end as one more step ending at n, over lanes already done: they come
  // out the same, as the sums never feed their own inputs.
  if (n % S::kLanes) RowSumsStep<S>(r, sums, n - S::kLanes);
  return n;
}

// One output step of 2 x kLanes bytes, making the next row's sums on the way
// (they are this step's third row). 10 x centre minus the box lies in
// -2295..2550.
template <typename S>
__attribute__((always_inline)) inline void SharpenStep(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next,
                                                       std::int16_t* s2, const BYTE* centre, BYTE* out, int i) {
  const int j = i + S::kLanes;
  const auto nextLo = S::Add(S::Add(S::Widen(next + i), S::Widen(next + i + 3)), S::Widen(next + i + 6));
  const auto nextHi = S::Add(S::Add(S::Widen(next + j), S::Widen(next + j + 3)), S::Widen(next + j + 6));
  S::Store(s2 + i, nextLo);
  S::Store(s2 + j, nextHi);
  const auto lo = S::Sub(S::Times10(S::Widen(centre + i)), S::Add(S::Add(S::Load(s0 + i), S::Load(s1 + i)), nextLo));
  const auto hi = S::Sub(S::Times10(S::Widen(centre + j)), S::Add(S::Add(S::Load(s0 + j), S::Load(s1 + j)), nextHi));
  S::Narrow(out + i, lo, hi);
}

template <typename S>
__attribute__((always_inline)) inline int SharpenFromSumsBody(const std::int16_t* s0, const std::int16_t* s1,
                                                              const BYTE* next, std::int16_t* s2, const BYTE* centre,
                                                              BYTE* out, int n) {
  constexpr int kStep = 2 * S::kLanes;
  if (n < kStep) return 0;
  for (int i = 0; i + kStep <= n; i += kStep) SharpenStep<S>(s0, s1, next, s2, centre, out, i);
  // `out` is another row than `centre` and `next`, so redoing lanes at the
  // end is harmless.
  if (n % kStep) SharpenStep<S>(s0, s1, next, s2, centre, out, n - kStep);
  return n;
}

int RowSumsSse2(const BYTE* r, std::int16_t* sums, int n) { return RowSumsBody<Lanes128>(r, sums, n); }
int SharpenFromSumsSse2(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next, std::int16_t* s2,
                        const BYTE* centre, BYTE* out, int n) {
  return SharpenFromSumsBody<Lanes128>(s0, s1, next, s2, centre, out, n);
}

#if ZEL_HAVE_AVX2_ROWS
#pragma GCC push_options
#pragma GCC target("avx2")
struct Lanes256 {
  using V = __m256i;
  static constexpr int kLanes = 16;
  static V Widen(const BYTE* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
  static V Load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(std::int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V Times10(V a) { return _mm256_mullo_epi16(a, _mm256_set1_epi16(10)); }
  static void Narrow(BYTE* p, V lo, V hi) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
  }
};
#pragma GCC pop_options
// GCC 12 takes the undefined source of its own masked intrinsics for an
// uninitialised variable.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx2"))) int RowSumsAvx2(const BYTE* r, std::int16_t* sums, int n) {
  return RowSumsBody<Lanes256>(r, sums, n);
}
__attribute__((target("avx2"))) int SharpenFromSumsAvx2(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next,
                                                        std::int16_t* s2, const BYTE* centre, BYTE* out, int n) {
  return SharpenFromSumsBody<Lanes256>(s0, s1, next, s2, centre, out, n);
}
bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has && g_vectorAllowed.load(std::memory_order_relaxed) && g_widestAllowed.load(std::memory_order_relaxed);
}

// The widest sharpen walks the frame in strips 64 output bytes wide and a
// band of rows high, keeping the strip's last two row sums in registers, so
// no sums go through memory. Strip [i, i + 64) of output row y - 1 reads rows
// y - 1 .. y + 1 only at [i, i + 70): bytes no earlier strip wrote (they
// wrote left of i) and no earlier band wrote (those wrote rows above y - 1).
// Lanes are in unpack order (bytes 0-7 of each 128-bit lane in `lo`, 8-15 in
// `hi`), which the final pack undoes. Only strips at the ends of a row are
// masked.
struct Words512 {
  __m512i lo, hi;
};

template <bool Masked>
__attribute__((target("avx512f,avx512bw"))) inline __m512i StripLoad(const BYTE* p, __mmask64 m) {
  if constexpr (Masked) return _mm512_maskz_loadu_epi8(m, p);
  return _mm512_loadu_si512(p);
}

// One row of a strip: its loads at 0, 3 and 6 bytes on, the sums of the
// first two by one multiply-add, and the row sums (those plus the third).
struct StripRow {
  __m512i second, third;
  Words512 pair, sums;
};

template <bool Masked>
__attribute__((target("avx512f,avx512bw"))) inline StripRow LoadStripRow(const BYTE* p, __mmask64 m) {
  const __m512i a = StripLoad<Masked>(p, m), b = StripLoad<Masked>(p + 3, m), c = StripLoad<Masked>(p + 6, m);
  const __m512i ones = _mm512_set1_epi8(1), zero = _mm512_setzero_si512();
  const Words512 pair{_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), ones),
                      _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), ones)};
  return {b, c, pair,
          {_mm512_add_epi16(pair.lo, _mm512_unpacklo_epi8(c, zero)),
           _mm512_add_epi16(pair.hi, _mm512_unpackhi_epi8(c, zero))}};
}

// Centres y0 .. y1 - 1 of the strip at byte i; `m` selects its bytes. A
// row's centres are its second load. The centre is paired with the lower
// row's third byte, 10 c - n6 in one multiply-add, and the lower row's pair
// sum serves both its sums and the box.
template <bool Masked>
__attribute__((target("avx512f,avx512bw"))) inline void SharpenStrip(BYTE* frame, std::size_t stride, int i, int y0,
                                                                      int y1, __mmask64 m) {
  const __m512i tenMinusOne = _mm512_set1_epi16(static_cast<short>(0xFF0A));  // bytes 10, -1
  Words512 above = LoadStripRow<Masked>(frame + (y0 - 1) * stride + i, m).sums;
  const StripRow first = LoadStripRow<Masked>(frame + y0 * stride + i, m);
  Words512 middle = first.sums;
  __m512i c = first.second;
  for (int y = y0; y < y1; ++y) {
    const StripRow below = LoadStripRow<Masked>(frame + (y + 1) * stride + i, m);
    const __m512i centreLo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(c, below.third), tenMinusOne);
    const __m512i centreHi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(c, below.third), tenMinusOne);
    const __m512i lo =
        _mm512_sub_epi16(_mm512_sub_epi16(centreLo, below.pair.lo), _mm512_add_epi16(above.lo, middle.lo));
    const __m512i hi =
        _mm512_sub_epi16(_mm512_sub_epi16(centreHi, below.pair.hi), _mm512_add_epi16(above.hi, middle.hi));
    BYTE* out = frame + (y - 1) * stride + i;
    if constexpr (Masked)
      _mm512_mask_storeu_epi8(out, m, _mm512_packus_epi16(lo, hi));
    else
      _mm512_storeu_si512(out, _mm512_packus_epi16(lo, hi));
    above = middle;
    middle = below.sums;
    c = below.second;
  }
}

__attribute__((target("avx512f,avx512bw"))) void SharpenStripsAvx512(BYTE* frame, int w, int h) {
  const int n = (w - 2) * 3;
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  // A narrow first strip puts the stores of the full ones on cache-line
  // boundaries (in every row when the row length is a multiple of 64).
  const int head = std::min(n, static_cast<int>(-reinterpret_cast<std::uintptr_t>(frame) & 63));
  const int strips = (n - head) / 64, rest = (n - head) % 64;
  constexpr int kBand = 32;  // rows of a band stay cached while its strips pass
  for (int y0 = 1; y0 <= h - 2; y0 += kBand) {
    const int y1 = std::min(y0 + kBand, h - 1);
    if (head) SharpenStrip<true>(frame, stride, 0, y0, y1, (__mmask64{1} << head) - 1);
    for (int k = 0; k < strips; ++k) SharpenStrip<false>(frame, stride, head + 64 * k, y0, y1, ~__mmask64{0});
    if (rest) SharpenStrip<true>(frame, stride, head + 64 * strips, y0, y1, (__mmask64{1} << rest) - 1);
  }
}
#endif

int EmbossSse2(BYTE* b, int n) { return EmbossBody<Sse2>(b, n); }
#if ZEL_HAVE_AVX2_ROWS
__attribute__((target("avx2"))) int EmbossAvx2(BYTE* b, int n) { return EmbossBody<Avx2>(b, n); }

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && g_vectorAllowed.load(std::memory_order_relaxed);
}

__attribute__((target("avx2"))) inline __m256i Broadcast(const signed char (&b)[16]) {
  return _mm256_broadcastsi128_si256(Bytes(b));
}

// Two 5-pixel chunks at once, one per 128-bit lane: chunk 2k at byte 30k in
// the low lane, chunk 2k + 1 at 30k + 15 in the high one. The low lane's 16th
// byte is the high chunk's first, given back unchanged, so the low half is
// stored first. Answers the pixels done.
template <typename Op>
__attribute__((target("avx2"))) inline std::size_t Chunks30(BYTE* p, std::size_t bytes, Op op) {
  if (bytes < 31) return 0;
  const std::size_t steps = (bytes - 31) / 30 + 1;
  const auto load = [p](std::size_t k) __attribute__((target("avx2"))) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 30 * k))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 30 * k + 15)), 1);
  };
  __m256i v = load(0);
  for (std::size_t k = 0; k < steps; ++k) {
    const __m256i out = op(v);
    if (k + 1 < steps) v = load(k + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 30 * k), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 30 * k + 15), _mm256_extracti128_si256(out, 1));
  }
  return steps * 10;
}

__attribute__((target("avx2"))) std::size_t GreyAvx2(BYTE* p, std::size_t pixels, bool twoTone) {
  const __m256i blue = Broadcast(kBlue), green = Broadcast(kGreen), red = Broadcast(kRed), spread = Broadcast(kSpread);
  const __m256i keepLast = Broadcast(kKeepLast), third = _mm256_set1_epi16(21846), limit = _mm256_set1_epi16(386),
                white = _mm256_set1_epi16(255);
  return Chunks30(p, pixels * 3, [&](__m256i v) __attribute__((target("avx2"))) {
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_shuffle_epi8(v, blue), _mm256_shuffle_epi8(v, green)),
                                         _mm256_shuffle_epi8(v, red));
    const __m256i m =
        twoTone ? _mm256_andnot_si256(_mm256_cmpgt_epi16(sum, limit), white) : _mm256_mulhi_epu16(sum, third);
    const __m256i packed = _mm256_packus_epi16(m, m);
    return _mm256_or_si256(_mm256_shuffle_epi8(packed, spread), _mm256_and_si256(v, keepLast));
  });
}

// Thirty-two pixels (96 bytes) a step: byte permutes gather each channel
// into 16-bit lanes and spread the results back over the three bytes of each
// pixel. Exactly the bytes of the step are read and written.
constexpr auto kGreyPicks = [] {
  struct Picks {
    alignas(64) std::uint8_t channel[3][64];  // channel c of pixel j into lane j, high byte zero
    alignas(64) std::uint8_t spread[2][64];   // lane j's low byte into the pixel's three bytes
  } p{};
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 32; ++j) {
      p.channel[c][2 * j] = static_cast<std::uint8_t>(3 * j + c);
      p.channel[c][2 * j + 1] = 0;
    }
  for (int k = 0; k < 96; ++k) p.spread[k / 64][k % 64] = static_cast<std::uint8_t>(2 * (k / 3));
  return p;
}();
constexpr __mmask64 kLowBytes = 0x5555555555555555ull;

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t GreyVbmi(BYTE* p, std::size_t pixels,
                                                                             bool twoTone) {
  const __m512i blue = _mm512_load_si512(kGreyPicks.channel[0]), green = _mm512_load_si512(kGreyPicks.channel[1]),
                red = _mm512_load_si512(kGreyPicks.channel[2]);
  const __m512i spreadLow = _mm512_load_si512(kGreyPicks.spread[0]),
                spreadHigh = _mm512_load_si512(kGreyPicks.spread[1]);
  const __m512i third = _mm512_set1_epi16(21846), limit = _mm512_set1_epi16(386), white = _mm512_set1_epi16(255);
  std::size_t i = 0;
  for (; i + 32 <= pixels; i += 32) {
    BYTE* q = p + 3 * i;
    const __m512i low = _mm512_loadu_si512(q);
    const __m512i high = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64)));
    const __m512i sum =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_maskz_permutex2var_epi8(kLowBytes, low, blue, high),
                                          _mm512_maskz_permutex2var_epi8(kLowBytes, low, green, high)),
                         _mm512_maskz_permutex2var_epi8(kLowBytes, low, red, high));
    const __m512i m = twoTone ? _mm512_maskz_mov_epi16(_mm512_cmple_epi16_mask(sum, limit), white)
                              : _mm512_mulhi_epu16(sum, third);
    _mm512_storeu_si512(q, _mm512_permutexvar_epi8(spreadLow, m));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 64),
                        _mm512_castsi512_si256(_mm512_permutexvar_epi8(spreadHigh, m)));
  }
  return i;
}

bool HasVbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has && g_vectorAllowed.load(std::memory_order_relaxed) && g_widestAllowed.load(std::memory_order_relaxed);
}

// Twenty-one pixels from each end at a time: a 64-byte chunk at each end holds
// 21 whole pixels and one byte of the next, which stays. Two-source byte
// permutes mirror each end's pixels into the other's place. As in the loops
// below, the next chunks are loaded before the current ones are stored.
constexpr auto kReversePicks = [] {
  struct Picks {
    alignas(64) std::uint8_t left[64];   // from the right chunk's bytes 1..63; byte 63 kept
    alignas(64) std::uint8_t right[64];  // from the left chunk's bytes 0..62; byte 0 kept
  } p{};
  for (int j = 0; j < 63; ++j) {
    p.left[j] = static_cast<std::uint8_t>(1 + 3 * (20 - j / 3) + j % 3);
    p.right[j + 1] = static_cast<std::uint8_t>(64 + 3 * (20 - j / 3) + j % 3);
  }
  p.left[63] = 64 + 63;
  p.right[0] = 0;
  return p;
}();

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ReverseVbmi(BYTE* row, std::ptrdiff_t& s,
                                                                        std::ptrdiff_t& e) {
  const std::ptrdiff_t steps = e - s >= 128 ? (e - s - 128) / 126 + 1 : 0;
  if (steps == 0) return;
  const __m512i toLeft = _mm512_load_si512(kReversePicks.left), toRight = _mm512_load_si512(kReversePicks.right);
  __m512i l = _mm512_loadu_si512(row + s), r = _mm512_loadu_si512(row + e - 64);
  for (std::ptrdiff_t k = 0; k < steps; ++k) {
    const __m512i newLeft = _mm512_permutex2var_epi8(r, toLeft, l);
    const __m512i newRight = _mm512_permutex2var_epi8(r, toRight, l);
    if (k + 1 < steps) {
      l = _mm512_loadu_si512(row + s + 63);
      r = _mm512_loadu_si512(row + e - 127);
    }
    _mm512_storeu_si512(row + s, newLeft);
    _mm512_storeu_si512(row + e - 64, newRight);
    s += 63;
    e -= 63;
  }
}

// Ten pixels from each end at a time: each end as two 5-pixel chunks, one
// per lane (15 bytes apart); the lanes change places and each chunk is
// mirrored in its lane. Stores go in the order that leaves the chunk shared
// byte with its new value.
__attribute__((target("avx2"))) void ReverseAvx2(BYTE* row, std::ptrdiff_t& s, std::ptrdiff_t& e) {
  const std::ptrdiff_t steps = e - s >= 62 ? (e - s - 62) / 60 + 1 : 0;
  if (steps == 0) return;
  const __m256i fromHigh = Broadcast(kReverseFromHigh), toHigh = Broadcast(kReverseToHigh);
  const __m256i keepLast = Broadcast(kKeepLast), keepFirst = Broadcast(kKeepFirst);
  const auto load2 = [row](std::ptrdiff_t at) __attribute__((target("avx2"))) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 15)), 1);
  };
  __m256i l = load2(s), r = load2(e - 31);
  for (std::ptrdiff_t k = 0; k < steps; ++k) {
    const __m256i newLeft = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_permute2x128_si256(r, r, 1), fromHigh),
                                            _mm256_and_si256(l, keepLast));
    const __m256i newRight = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_permute2x128_si256(l, l, 1), toHigh),
                                             _mm256_and_si256(r, keepFirst));
    if (k + 1 < steps) {
      l = load2(s + 30);
      r = load2(e - 61);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + s), _mm256_castsi256_si128(newLeft));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + s + 15), _mm256_extracti128_si256(newLeft, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + e - 16), _mm256_extracti128_si256(newRight, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + e - 31), _mm256_castsi256_si128(newRight));
    s += 30;
    e -= 30;
  }
}

__attribute__((target("avx2"))) std::size_t SwapAvx2(BYTE* p, std::size_t pixels) {
  const __m256i swap = Broadcast(kSwap);
  return Chunks30(p, pixels * 3, [&](__m256i v) __attribute__((target("avx2"))) { return _mm256_shuffle_epi8(v, swap); });
}
#endif
#endif

}  // namespace

void AllowVectorPaths(bool allowed) { g_vectorAllowed.store(allowed); }

void AllowWidestPaths(bool allowed) { g_widestAllowed.store(allowed); }

void ReversePixels(BYTE* row, int w) {
  if (w < 2) return;
  std::ptrdiff_t s = 0, e = static_cast<std::ptrdiff_t>(w) * 3;
#if ZEL_HAVE_AVX2_ROWS
  if (HasVbmi()) ReverseVbmi(row, s, e);
  if (HasAvx2()) ReverseAvx2(row, s, e);
#endif
#if defined(__x86_64__)
  if (HasSsse3()) ReverseSsse3(row, s, e);
#endif
  ReverseScalar(row + s, row + e - 3);
}

void SwapRedBlue(BYTE* p, std::size_t pixels) {
  std::size_t done = 0;
#if defined(__x86_64__)
#if ZEL_HAVE_AVX2_ROWS
  if (HasAvx2()) done = SwapAvx2(p, pixels);
#endif
  if (HasSsse3()) done += SwapSsse3(p + done * 3, pixels - done);
#endif
  SwapScalar(p + done * 3, pixels - done);
}

void Grey(BYTE* p, std::size_t pixels, bool twoTone) {
  std::size_t done = 0;
#if defined(__x86_64__)
#if ZEL_HAVE_AVX2_ROWS
  if (HasVbmi()) done = GreyVbmi(p, pixels, twoTone);
  if (HasAvx2()) done += GreyAvx2(p + done * 3, pixels - done, twoTone);
#endif
  if (HasSsse3()) done += GreySsse3(p + done * 3, pixels - done, twoTone);
#endif
  GreyScalar(p + done * 3, pixels - done, twoTone);
}

void SharpenFrame(BYTE* frame, int w, int h) {
  if (w <= 2 || h <= 2) return;
  const int n = (w - 2) * 3;
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  thread_local std::vector<std::int16_t> ring;
  ring.resize(3 * static_cast<std::size_t>(n));
  const auto sumsOf = [&](int y) { return ring.data() + static_cast<std::size_t>(y % 3) * n; };
  using RowSumsFn = int (*)(const BYTE*, std::int16_t*, int);
  using FromSumsFn =
      int (*)(const std::int16_t*, const std::int16_t*, const BYTE*, std::int16_t*, const BYTE*, BYTE*, int);
  RowSumsFn rowSums = nullptr;
  FromSumsFn fromSums = nullptr;
#if defined(__x86_64__)
#if ZEL_HAVE_AVX2_ROWS
  if (HasAvx512()) return SharpenStripsAvx512(frame, w, h);
  if (HasAvx2()) {
    rowSums = RowSumsAvx2;
    fromSums = SharpenFromSumsAvx2;
  } else
#endif
  if (HasSse2()) {
    rowSums = RowSumsSse2;
    fromSums = SharpenFromSumsSse2;
  }
#endif
  const auto sums = [&](int y) {
    const BYTE* r = frame + y * stride;
    RowSumsScalar(r, sumsOf(y), rowSums ? rowSums(r, sumsOf(y), n) : 0, n);
  };
  sums(0);
  sums(1);
  // Row y - 1 takes centre row y's results only after its own sums were made
  // (two rows earlier), and row y itself is still untouched. The vector loop
  // makes row y + 1's sums as it goes; if it did nothing, they are made first.
  for (int y = 1; y <= h - 2; ++y) {
    const BYTE* next = frame + (y + 1) * stride;
    const BYTE* centre = frame + y * stride + 3;
    BYTE* out = frame + (y - 1) * stride;
    const int done = fromSums ? fromSums(sumsOf(y - 1), sumsOf(y), next, sumsOf(y + 1), centre, out, n) : 0;
    if (done < n) {
      sums(y + 1);
      SharpenFromSumsScalar(sumsOf(y - 1), sumsOf(y), sumsOf(y + 1), centre, out, done, n);
    }
  }
}

void EmbossRow(BYTE* row, int w) {
  const int n = (w - 1) * 3;
  int done = 0;
#if defined(__x86_64__)
#if ZEL_HAVE_AVX2_ROWS
  if (HasAvx2())
    done = EmbossAvx2(row, n);
  else
#endif
  if (HasSse2())
    done = EmbossSse2(row, n);
#endif
  EmbossScalar(row, done, n);
}

}  // namespace zel::reversal::rows
