// The SSSE3 row loop of the bilinear scaler: sixteen output bytes a group.
#include <immintrin.h>

#include "filters/common/internal/bilinear.h"
#include "filters/common/internal/bilinear_groups.h"

namespace zel::bilinear {
namespace {

template <bool PerByte>
void RowSsse3(const BYTE* a, const BYTE* b, BYTE* out, const Columns& plan, const std::uint32_t* wa,
              const std::uint32_t* wb) {
  // With 1000 output bytes, 62 whole groups cover bytes 0 to 991 and the scalar loop finishes 992
  // to 999.
  const int groups = plan.bytes / 16;
  for (int g = 0; g < groups; ++g) GroupSsse3<PerByte>(a, b, out, plan, g, wa, wb);
  BytesScalar<PerByte>(a, b, out, plan, groups * 16, plan.bytes, wa, wb);
}

}  // namespace

void RowsSsse3(const Columns& plan, const RowJob& job) {
  for (int r = 0; r < job.rows; ++r) {
    if (job.perByte)
      RowSsse3<true>(job.a, job.b, job.out[r], plan, job.byteWeights[2 * r], job.byteWeights[2 * r + 1]);
    else
      RowSsse3<false>(job.a, job.b, job.out[r], plan, job.pixelWeights[2 * r], job.pixelWeights[2 * r + 1]);
  }
}

// Per-pixel weights to per-output-byte weights, a quad at a time.
void SpreadSsse3(const Columns& plan, const std::uint32_t* perPixel, std::uint32_t* perByte) {
  const int quads = plan.bytes / 16 * 4;
  for (int q = 0; q < quads; ++q) {
    // Always loads two pixel weights, even when the quad lies within one pixel (4 bytes a pixel).
    // For the last pixel this reads one word past its weight, hence the spare word that perPixel
    // must have.
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(perPixel + plan.weightPixel[q]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(perByte + 4 * q),
                     _mm_shuffle_epi8(w, Load16(plan.weightMask + 16 * q)));
  }
  // The tail past the last whole group gets one weight per byte, at the index where
  // BytesScalar<true> reads it.
  for (int j = quads * 4; j < plan.bytes; ++j) perByte[j] = perPixel[plan.pixel[j]];
}

}  // namespace zel::bilinear
