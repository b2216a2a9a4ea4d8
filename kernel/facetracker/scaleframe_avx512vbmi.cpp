// The YUY2 scaler's line on AVX-512 VBMI: 32 output pixels a block, their
// source bytes picked with byte permutes from a 128-byte window of the line.
#include <immintrin.h>

#include "kernel/facetracker/internal/scaleframe.h"

namespace zel::facetracker {

namespace {

// Blended bytes as 16-bit lanes: (a wA + b wB) / 100 for sums up to 25,500,
// (sum * 5243) >> 19 = mulhi(sum, 41944) >> 6.
__m512i Weigh(__m512i a, __m512i b, const std::uint16_t* wA, const std::uint16_t* wB) {
  const __m512i sum = _mm512_add_epi16(_mm512_mullo_epi16(a, _mm512_load_si512(wA)),
                                       _mm512_mullo_epi16(b, _mm512_load_si512(wB)));
  return _mm512_srli_epi16(_mm512_mulhi_epu16(sum, _mm512_set1_epi16(static_cast<short>(41944))), 6);
}

}  // namespace

std::size_t ConvertBlocksAvx512Vbmi(const unsigned char* line, unsigned char* out, const ScaleBlock* blocks,
                                    std::size_t from, std::size_t to) {
  const __m512i zero = _mm512_setzero_si512();
  std::size_t b = from;
  for (; b < to && blocks[b].ok; ++b) {
    const ScaleBlock& k = blocks[b];
    const __m512i low = _mm512_maskz_loadu_epi8(k.loadLow, line + k.window);
    const __m512i high = _mm512_maskz_loadu_epi8(k.loadHigh, line + k.window + 64);
    const __m512i a = _mm512_permutex2var_epi8(low, _mm512_load_si512(k.pickA), high);
    const __m512i c = _mm512_permutex2var_epi8(low, _mm512_load_si512(k.pickB), high);
    // Widened within 128-bit lanes; the saturating pack (the values are at
    // most 255) puts the bytes back in their order.
    const __m512i first = Weigh(_mm512_unpacklo_epi8(a, zero), _mm512_unpacklo_epi8(c, zero), k.weightA, k.weightB);
    const __m512i second =
        Weigh(_mm512_unpackhi_epi8(a, zero), _mm512_unpackhi_epi8(c, zero), k.weightA + 32, k.weightB + 32);
    _mm512_storeu_si512(out + 64 * b, _mm512_packus_epi16(first, second));
  }
  return b;
}

}  // namespace zel::facetracker
