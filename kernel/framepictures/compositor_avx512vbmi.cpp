// The overlay on AVX-512 VBMI: thirty-two overlay pixels (96 bytes) a step.
// Byte permutes over the two loaded halves pick the two picture bytes and the
// mask byte of each frame byte, and a masked store writes the opaque ones.
// The frame is never read.
#include <immintrin.h>

#include "kernel/framepictures/internal/compositor.h"

namespace zel::framepictures {

namespace {

// Frame byte j takes overlay byte 3 (j / 2) + j % 2 and its mask byte 3 (j / 2) + 2.
struct Picks {
  alignas(64) std::uint8_t bytes[64];
  alignas(64) std::uint8_t mask[64];
};
constexpr Picks MakePicks() {
  Picks p{};
  for (int j = 0; j < 64; ++j) {
    p.bytes[j] = static_cast<std::uint8_t>(3 * (j / 2) + j % 2);
    p.mask[j] = static_cast<std::uint8_t>(3 * (j / 2) + 2);
  }
  return p;
}
constexpr Picks kPicks = MakePicks();

}  // namespace

int OverlayAvx512Vbmi(const std::uint8_t* o, std::uint8_t* f, int pixels) {
  const __m512i bytesIndex = _mm512_load_si512(kPicks.bytes), maskIndex = _mm512_load_si512(kPicks.mask);
  const __m512i opaque = _mm512_set1_epi8(static_cast<char>(kOverlayOpaque));
  int i = 0;
  for (; i + 32 <= pixels; i += 32, o += 96, f += 64) {
    const __m512i low = _mm512_loadu_si512(o);
    // Only the first 32 bytes of the upper half are picked from (a masked
    // load reads nothing past them).
    const __m512i high = _mm512_maskz_loadu_epi64(0x0F, o + 64);
    const __mmask64 drawn = _mm512_cmpeq_epi8_mask(_mm512_permutex2var_epi8(low, maskIndex, high), opaque);
    if (drawn) _mm512_mask_storeu_epi8(f, drawn, _mm512_permutex2var_epi8(low, bytesIndex, high));
  }
  return i;
}

}  // namespace zel::framepictures
