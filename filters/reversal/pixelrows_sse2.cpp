// The SSE2 row kernels of the sharpen and emboss: 16-bit lanes, no bytes
// moving between pixels.
#include <immintrin.h>

#include "filters/reversal/internal/pixelrows.h"

namespace zel::reversal::rows {
namespace {

__m128i Widen(const BYTE* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
__m128i Load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(std::int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void RowSumsStep(const BYTE* r, std::int16_t* sums, int i) {
  Store(sums + i, _mm_add_epi16(_mm_add_epi16(Widen(r + i), Widen(r + i + 3)), Widen(r + i + 6)));
}

// One output step of 16 bytes, making the next row's sums on the way (they
// are this step's third row). 10 x centre minus the box lies in -2295..2550.
void SharpenStep(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next, std::int16_t* s2, const BYTE* centre,
                 BYTE* out, int i) {
  const int j = i + 8;
  const __m128i nextLo = _mm_add_epi16(_mm_add_epi16(Widen(next + i), Widen(next + i + 3)), Widen(next + i + 6));
  const __m128i nextHi = _mm_add_epi16(_mm_add_epi16(Widen(next + j), Widen(next + j + 3)), Widen(next + j + 6));
  Store(s2 + i, nextLo);
  Store(s2 + j, nextHi);
  const __m128i ten = _mm_set1_epi16(10);
  const __m128i lo = _mm_sub_epi16(_mm_mullo_epi16(Widen(centre + i), ten),
                                   _mm_add_epi16(_mm_add_epi16(Load(s0 + i), Load(s1 + i)), nextLo));
  const __m128i hi = _mm_sub_epi16(_mm_mullo_epi16(Widen(centre + j), ten),
                                   _mm_add_epi16(_mm_add_epi16(Load(s0 + j), Load(s1 + j)), nextHi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
}

}  // namespace

int RowSumsSse2(const BYTE* r, std::int16_t* sums, int n) {
  if (n < 8) return 0;
  for (int i = 0; i + 8 <= n; i += 8) RowSumsStep(r, sums, i);
  // The end as one more step ending at n, over lanes already done: they come
  // out the same, as the sums never feed their own inputs.
  if (n % 8) RowSumsStep(r, sums, n - 8);
  return n;
}

int SharpenFromSumsSse2(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next, std::int16_t* s2,
                        const BYTE* centre, BYTE* out, int n) {
  if (n < 16) return 0;
  for (int i = 0; i + 16 <= n; i += 16) SharpenStep(s0, s1, next, s2, centre, out, i);
  // `out` is another row than `centre` and `next`, so redoing lanes at the
  // end is harmless.
  if (n % 16) SharpenStep(s0, s1, next, s2, centre, out, n - 16);
  return n;
}

// b[k] + 125 - b[k + 3] lies in -130..380; packing saturates to 0..255. A
// block reads bytes up to 3 past its end, which the block before never wrote.
int EmbossSse2(BYTE* b, int n) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(125);
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i self = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k + 3));
    const __m128i lo = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(self, zero), bias), _mm_unpacklo_epi8(next, zero));
    const __m128i hi = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(self, zero), bias), _mm_unpackhi_epi8(next, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + k), _mm_packus_epi16(lo, hi));
  }
  return k;
}

}  // namespace zel::reversal::rows
