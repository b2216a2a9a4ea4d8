// YUY2 packing on SSE2: one MCU's 16 pixels per step, luma beside the
// interleaved chroma.
#include <emmintrin.h>

#include "kernel/decoder/internal/yuy2.h"

namespace zel::decoder {

// Each step reads four 64-byte blocks' current lines, at 0, 64, 128 and 192, and writes 32 bytes,
// so out needs room for whole MCUs. Chroma is interleaved to U V U V first, then luma with that,
// giving Y U Y V.
void PackYuy2McusSse2(const BYTE* mcu, int mcus, BYTE* out) {
  for (int m = 0; m < mcus; ++m, mcu += 4 * 64, out += 32) {
    const __m128i luma = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mcu)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mcu + 64)));
    const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mcu + 128)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mcu + 192)));
    // The low halves give pixels 0-7 and the high halves 8-15; out needs no alignment.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(luma, chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(luma, chroma));
  }
}

}  // namespace zel::decoder
