// The SSSE3 row kernels: byte shuffles move bytes between the pixels of
// 5-pixel (15-byte) chunks. Each loop loads its next chunk before it stores
// the current one: a load that overlaps a store just made cannot be served
// from the store buffer and would stall.
#include <immintrin.h>

#include "filters/reversal/internal/pixelrows.h"

namespace zel::reversal::rows {
namespace {

__m128i Bytes(const signed char (&b)[16]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)); }

// Runs `op` over the 15-byte chunks of `bytes` bytes; answers the pixels done.
template <typename Op>
std::size_t Chunks15(BYTE* p, std::size_t bytes, Op op) {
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

}  // namespace

// Five pixels from each end at a time, while 32 bytes or more lie between
// the ends (so the 16-byte accesses at both ends stay apart).
void ReverseSsse3(BYTE* row, std::ptrdiff_t& s, std::ptrdiff_t& e) {
  const std::ptrdiff_t steps = e - s >= 32 ? (e - s - 32) / 30 + 1 : 0;
  if (steps == 0) return;
  const __m128i fromHigh = Bytes(tables::kReverseFromHigh), toHigh = Bytes(tables::kReverseToHigh);
  const __m128i keepLast = Bytes(tables::kKeepLast), keepFirst = Bytes(tables::kKeepFirst);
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

std::size_t SwapSsse3(BYTE* p, std::size_t pixels) {
  const __m128i swap = Bytes(tables::kSwap);
  return Chunks15(p, pixels * 3, [&](__m128i v) { return _mm_shuffle_epi8(v, swap); });
}

// (B + G + R) / 3 as (sum * 21846) >> 16, exact for every sum up to 765;
// for two-tone, m <= 128 exactly when the sum is at most 386.
std::size_t GreySsse3(BYTE* p, std::size_t pixels, bool twoTone) {
  const __m128i blue = Bytes(tables::kBlue), green = Bytes(tables::kGreen), red = Bytes(tables::kRed),
                spread = Bytes(tables::kSpread);
  const __m128i keepLast = Bytes(tables::kKeepLast), third = _mm_set1_epi16(21846), limit = _mm_set1_epi16(386),
                white = _mm_set1_epi16(255);
  return Chunks15(p, pixels * 3, [&](__m128i v) {
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_shuffle_epi8(v, blue), _mm_shuffle_epi8(v, green)), _mm_shuffle_epi8(v, red));
    const __m128i m = twoTone ? _mm_andnot_si128(_mm_cmpgt_epi16(sum, limit), white) : _mm_mulhi_epu16(sum, third);
    const __m128i packed = _mm_packus_epi16(m, m);
    return _mm_or_si128(_mm_shuffle_epi8(packed, spread), _mm_and_si128(v, keepLast));
  });
}

}  // namespace zel::reversal::rows
