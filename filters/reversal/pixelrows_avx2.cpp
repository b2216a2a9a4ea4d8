// The AVX2 row kernels. The byte moves work on two 5-pixel chunks at once,
// one per 128-bit lane; the sharpen and emboss on 16-bit lanes, where
// unpacking and packing work per 128-bit lane so the byte order comes out
// as it went in.
#include <immintrin.h>

#include "filters/reversal/internal/pixelrows.h"

namespace zel::reversal::rows {
namespace {

__m256i Broadcast(const signed char (&b)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

// Chunks at p and p + 15 in the low and high lane.
__m256i Load2(const BYTE* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15)), 1);
}

// Chunk 2k at byte 30k in the low lane, chunk 2k + 1 at 30k + 15 in the high
// one. The low lane's 16th byte is the high chunk's first, given back
// unchanged, so the low half is stored first. Answers the pixels done.
template <typename Op>
std::size_t Chunks30(BYTE* p, std::size_t bytes, Op op) {
  if (bytes < 31) return 0;
  const std::size_t steps = (bytes - 31) / 30 + 1;
  __m256i v = Load2(p);
  for (std::size_t k = 0; k < steps; ++k) {
    const __m256i out = op(v);
    if (k + 1 < steps) v = Load2(p + 30 * (k + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 30 * k), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 30 * k + 15), _mm256_extracti128_si256(out, 1));
  }
  return steps * 10;
}

__m256i Widen(const BYTE* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }
__m256i Load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store(std::int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

void RowSumsStep(const BYTE* r, std::int16_t* sums, int i) {
  Store(sums + i, _mm256_add_epi16(_mm256_add_epi16(Widen(r + i), Widen(r + i + 3)), Widen(r + i + 6)));
}

// As the SSE2 step, 32 bytes wide; the widening loads keep byte order, so
// the pack's lane interleave is undone by one permute.
void SharpenStep(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next, std::int16_t* s2, const BYTE* centre,
                 BYTE* out, int i) {
  const int j = i + 16;
  const __m256i nextLo = _mm256_add_epi16(_mm256_add_epi16(Widen(next + i), Widen(next + i + 3)), Widen(next + i + 6));
  const __m256i nextHi = _mm256_add_epi16(_mm256_add_epi16(Widen(next + j), Widen(next + j + 3)), Widen(next + j + 6));
  Store(s2 + i, nextLo);
  Store(s2 + j, nextHi);
  const __m256i ten = _mm256_set1_epi16(10);
  const __m256i lo = _mm256_sub_epi16(_mm256_mullo_epi16(Widen(centre + i), ten),
                                      _mm256_add_epi16(_mm256_add_epi16(Load(s0 + i), Load(s1 + i)), nextLo));
  const __m256i hi = _mm256_sub_epi16(_mm256_mullo_epi16(Widen(centre + j), ten),
                                      _mm256_add_epi16(_mm256_add_epi16(Load(s0 + j), Load(s1 + j)), nextHi));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
}

}  // namespace

// Ten pixels from each end at a time: each end as two 5-pixel chunks, one
// per lane (15 bytes apart); the lanes change places and each chunk is
// mirrored in its lane. Stores go in the order that leaves the chunks' shared
// byte with its new value.
void ReverseAvx2(BYTE* row, std::ptrdiff_t& s, std::ptrdiff_t& e) {
  const std::ptrdiff_t steps = e - s >= 62 ? (e - s - 62) / 60 + 1 : 0;
  if (steps == 0) return;
  const __m256i fromHigh = Broadcast(tables::kReverseFromHigh), toHigh = Broadcast(tables::kReverseToHigh);
  const __m256i keepLast = Broadcast(tables::kKeepLast), keepFirst = Broadcast(tables::kKeepFirst);
  __m256i l = Load2(row + s), r = Load2(row + e - 31);
  for (std::ptrdiff_t k = 0; k < steps; ++k) {
    const __m256i newLeft = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_permute2x128_si256(r, r, 1), fromHigh),
                                            _mm256_and_si256(l, keepLast));
    const __m256i newRight = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_permute2x128_si256(l, l, 1), toHigh),
                                             _mm256_and_si256(r, keepFirst));
    if (k + 1 < steps) {
      l = Load2(row + s + 30);
      r = Load2(row + e - 61);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + s), _mm256_castsi256_si128(newLeft));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + s + 15), _mm256_extracti128_si256(newLeft, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + e - 16), _mm256_extracti128_si256(newRight, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + e - 31), _mm256_castsi256_si128(newRight));
    s += 30;
    e -= 30;
  }
}

std::size_t SwapAvx2(BYTE* p, std::size_t pixels) {
  const __m256i swap = Broadcast(tables::kSwap);
  return Chunks30(p, pixels * 3, [&](__m256i v) { return _mm256_shuffle_epi8(v, swap); });
}

// As GreySsse3, two chunks at once.
std::size_t GreyAvx2(BYTE* p, std::size_t pixels, bool twoTone) {
  const __m256i blue = Broadcast(tables::kBlue), green = Broadcast(tables::kGreen), red = Broadcast(tables::kRed),
                spread = Broadcast(tables::kSpread);
  const __m256i keepLast = Broadcast(tables::kKeepLast), third = _mm256_set1_epi16(21846),
                limit = _mm256_set1_epi16(386), white = _mm256_set1_epi16(255);
  return Chunks30(p, pixels * 3, [&](__m256i v) {
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_shuffle_epi8(v, blue), _mm256_shuffle_epi8(v, green)),
                                         _mm256_shuffle_epi8(v, red));
    const __m256i m =
        twoTone ? _mm256_andnot_si256(_mm256_cmpgt_epi16(sum, limit), white) : _mm256_mulhi_epu16(sum, third);
    const __m256i packed = _mm256_packus_epi16(m, m);
    return _mm256_or_si256(_mm256_shuffle_epi8(packed, spread), _mm256_and_si256(v, keepLast));
  });
}

int RowSumsAvx2(const BYTE* r, std::int16_t* sums, int n) {
  if (n < 16) return 0;
  for (int i = 0; i + 16 <= n; i += 16) RowSumsStep(r, sums, i);
  if (n % 16) RowSumsStep(r, sums, n - 16);  // lanes redone come out the same
  return n;
}

int SharpenFromSumsAvx2(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next, std::int16_t* s2,
                        const BYTE* centre, BYTE* out, int n) {
  if (n < 32) return 0;
  for (int i = 0; i + 32 <= n; i += 32) SharpenStep(s0, s1, next, s2, centre, out, i);
  if (n % 32) SharpenStep(s0, s1, next, s2, centre, out, n - 32);  // `out` is not an input row
  return n;
}

// As EmbossSse2, 32 bytes a block.
int EmbossAvx2(BYTE* b, int n) {
  const __m256i zero = _mm256_setzero_si256(), bias = _mm256_set1_epi16(125);
  int k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i self = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k + 3));
    const __m256i lo =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(self, zero), bias), _mm256_unpacklo_epi8(next, zero));
    const __m256i hi =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(self, zero), bias), _mm256_unpackhi_epi8(next, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + k), _mm256_packus_epi16(lo, hi));
  }
  return k;
}

}  // namespace zel::reversal::rows
