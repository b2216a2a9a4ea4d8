// The AVX-512 VBMI row kernels: byte permutes across the whole 64-byte
// register gather and spread the bytes of 3-byte pixels.
#include <immintrin.h>

#include <cstdint>

#include "filters/reversal/internal/pixelrows.h"

namespace zel::reversal::rows {
namespace {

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
constexpr __mmask64 kAllBytes = ~0ull;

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

}  // namespace

std::size_t GreyVbmi(BYTE* p, std::size_t pixels, bool twoTone) {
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
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_maskz_permutex2var_epi8(kLowBytes, low, blue, high),
                                                          _mm512_maskz_permutex2var_epi8(kLowBytes, low, green, high)),
                                         _mm512_maskz_permutex2var_epi8(kLowBytes, low, red, high));
    const __m512i m =
        twoTone ? _mm512_maskz_mov_epi16(_mm512_cmple_epi16_mask(sum, limit), white) : _mm512_mulhi_epu16(sum, third);
    // Zero-masking forms (all lanes kept): GCC 12 warns about the undefined
    // sources of the plain ones.
    _mm512_storeu_si512(q, _mm512_maskz_permutexvar_epi8(kAllBytes, spreadLow, m));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(q + 64),
        _mm512_maskz_extracti64x4_epi64(0xF, _mm512_maskz_permutexvar_epi8(kAllBytes, spreadHigh, m), 0));
  }
  return i;
}

void ReverseVbmi(BYTE* row, std::ptrdiff_t& s, std::ptrdiff_t& e) {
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

}  // namespace zel::reversal::rows
