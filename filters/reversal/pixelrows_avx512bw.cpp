// The AVX-512 BW sharpen: the whole frame in strips, with masked loads and
// stores at the ends of rows.
#include <immintrin.h>

#include <cstdint>

#include "filters/reversal/internal/pixelrows.h"

namespace zel::reversal::rows {
namespace {

// Not std::min: a std template instantiated here could be kept, built for
// AVX-512, for callers in other files.
int Min(int a, int b) { return a < b ? a : b; }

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
__m512i StripLoad(const BYTE* p, __mmask64 m) {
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
StripRow LoadStripRow(const BYTE* p, __mmask64 m) {
  const __m512i a = StripLoad<Masked>(p, m), b = StripLoad<Masked>(p + 3, m), c = StripLoad<Masked>(p + 6, m);
  const __m512i ones = _mm512_set1_epi8(1), zero = _mm512_setzero_si512();
  const Words512 pair{_mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), ones),
                      _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), ones)};
  return {b,
          c,
          pair,
          {_mm512_add_epi16(pair.lo, _mm512_unpacklo_epi8(c, zero)),
           _mm512_add_epi16(pair.hi, _mm512_unpackhi_epi8(c, zero))}};
}

// Centres y0 .. y1 - 1 of the strip at byte i; `m` selects its bytes. A
// row's centres are its second load. The centre is paired with the lower
// row's third byte, 10 c - n6 in one multiply-add, and the lower row's pair
// sum serves both its sums and the box.
template <bool Masked>
void SharpenStrip(BYTE* frame, std::size_t stride, int i, int y0, int y1, __mmask64 m) {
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

}  // namespace

void SharpenStripsAvx512(BYTE* frame, int w, int h) {
  const int n = (w - 2) * 3;
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  // A narrow first strip puts the stores of the full ones on cache-line
  // boundaries (in every row when the row length is a multiple of 64).
  const int head = Min(n, static_cast<int>(-reinterpret_cast<std::uintptr_t>(frame) & 63));
  const int strips = (n - head) / 64, rest = (n - head) % 64;
  constexpr int kBand = 32;  // rows of a band stay cached while its strips pass
  for (int y0 = 1; y0 <= h - 2; y0 += kBand) {
    const int y1 = Min(y0 + kBand, h - 1);
    if (head) SharpenStrip<true>(frame, stride, 0, y0, y1, (__mmask64{1} << head) - 1);
    for (int k = 0; k < strips; ++k) SharpenStrip<false>(frame, stride, head + 64 * k, y0, y1, ~__mmask64{0});
    if (rest) SharpenStrip<true>(frame, stride, head + 64 * strips, y0, y1, (__mmask64{1} << rest) - 1);
  }
}

}  // namespace zel::reversal::rows
