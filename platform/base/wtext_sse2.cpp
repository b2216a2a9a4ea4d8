// The ASCII runs of UTF-8 text widened 16 bytes at a time. Built for SSE2.
#include <emmintrin.h>

#include "platform/base/wtext_kernels.h"

namespace zel::wtext {

std::size_t WidenAsciiSse2(const unsigned char* in, std::size_t n, char16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // The whole block is stored even when it holds a non-ASCII byte: the
    // units from that byte on are rewritten by the caller.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(b, zero));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(b));
    if (high) return i + static_cast<std::size_t>(__builtin_ctz(high));
  }
  for (; i < n && in[i] < 0x80; ++i) out[i] = in[i];
  return i;
}

}  // namespace zel::wtext
