// Stickers on AVX-512 BW: thirty-two pixels a step as 16-bit lanes
// (Y | C << 8), the lane one pixel on giving "the byte three places on".
// Masked stores are slow on some processors, so a step that draws anything
// blends with the frame and stores whole; a step with nothing drawn stores
// nothing.
#include <immintrin.h>

#include "kernel/framepictures/internal/compositor.h"

namespace zel::framepictures {

namespace {

struct StickerKey {
  __m512i key, high, keyHigh;
};

StickerKey MakeStickerKey() {
  return {_mm512_set1_epi16(static_cast<short>(kKeyLuma | kKeyChroma << 8)),
          _mm512_set1_epi16(static_cast<short>(0xFF00)), _mm512_set1_epi16(static_cast<short>(kKeyChroma << 8))};
}

__mmask32 ClearLanes(const StickerKey& k, __m512i a, __m512i b) {
  return _mm512_cmpeq_epi16_mask(a, k.key) & _mm512_cmpeq_epi16_mask(_mm512_and_si512(b, k.high), k.keyHigh);
}

void StickerStep(const StickerKey& k, const std::uint8_t* src, std::uint8_t* dst) {
  const __m512i a = _mm512_loadu_si512(src);
  const __mmask32 clear = ClearLanes(k, a, _mm512_loadu_si512(src + 2));
  if (clear == 0xFFFFFFFFu) return;
  _mm512_storeu_si512(dst, _mm512_mask_mov_epi16(a, clear, _mm512_loadu_si512(dst)));
}

// Built into each of its loops (with whole rows of one width the compiler
// settles the width's branches once for the picture).
[[gnu::always_inline]] inline void StickerRow(const StickerKey& k, const std::uint8_t* src, std::uint8_t* dst, int w) {
  if (w < 32) {  // too short for a whole step: masked
    const __mmask32 lanes = (1u << w) - 1;
    const __m512i a = _mm512_maskz_loadu_epi16(lanes, src);
    const __mmask32 drawn = lanes & ~ClearLanes(k, a, _mm512_maskz_loadu_epi16(lanes, src + 2));
    if (drawn) _mm512_mask_storeu_epi16(dst, drawn, a);
    return;
  }
  int i = 0;
  for (; i + 64 <= w; i += 32) StickerStep(k, src + 2 * i, dst + 2 * i);
  if (i + 32 == w) return StickerStep(k, src + 2 * i, dst + 2 * i);
  // The end as two overlapping steps, the second ending at the row's end.
  // Both read the frame before either stores, so the shared pixels come out
  // the same from both (a load just after an overlapping store would stall).
  const int j = w - 32;
  const __m512i a1 = _mm512_loadu_si512(src + 2 * i), a2 = _mm512_loadu_si512(src + 2 * j);
  const __mmask32 c1 = ClearLanes(k, a1, _mm512_loadu_si512(src + 2 * i + 2));
  const __mmask32 c2 = ClearLanes(k, a2, _mm512_loadu_si512(src + 2 * j + 2));
  if ((c1 & c2) == 0xFFFFFFFFu) return;
  const __m512i d1 = _mm512_loadu_si512(dst + 2 * i), d2 = _mm512_loadu_si512(dst + 2 * j);
  _mm512_storeu_si512(dst + 2 * i, _mm512_mask_mov_epi16(a1, c1, d1));
  _mm512_storeu_si512(dst + 2 * j, _mm512_mask_mov_epi16(a2, c2, d2));
}

}  // namespace

void StickerRowsAvx512Bw(const std::uint8_t* src, std::uint8_t* dst, int w, int h, std::size_t stride,
                         const RowSpan* spans) {
  const StickerKey k = MakeStickerKey();
  const std::size_t next = static_cast<std::size_t>(w) * 2;
  if (!spans) {
    for (int r = 0; r < h; ++r, src += next, dst -= stride) StickerRow(k, src, dst, w);
    return;
  }
  // Each drawn span widened to the pixels this loop walks (StepStretch in
  // compositor.cpp): worked out here, row by row, which measured faster on
  // the small pictures than reading a table of them made ahead.
  for (int r = 0; r < h; ++r, src += next, dst -= stride) {
    if (spans[r].begin == spans[r].end) continue;
    int b = spans[r].begin & ~31, e = spans[r].end;
    if (e - b < 32 && w >= 32) {
      b = b < w - 32 ? b : w - 32;
      e = b + 32;
    }
    StickerRow(k, src + 2 * b, dst + 2 * b, e - b);
  }
}

}  // namespace zel::framepictures
