// YUY2 packing of a 4:2:2 MCU row: per MCU the left and right luma blocks and
// one block of each chroma component give 16 pixels, Y0 U Y1 V per pair. The
// chroma is used as it is, each sample for its two pixels.
#include <emmintrin.h>

#include "kernel/decoder/internal/decoderstate.h"

namespace zel::decoder {

void PackYuy2Line(const DecoderState& s, int lineInRow, BYTE* out) {
  const BYTE* mcu = s.samples + 8 * lineInRow;
  for (int m = 0; m < s.frameMcusPerRow; ++m, mcu += 4 * 64, out += 32) {
    const __m128i luma = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mcu)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mcu + 64)));
    const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mcu + 128)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mcu + 192)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(luma, chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(luma, chroma));
  }
}

}  // namespace zel::decoder
