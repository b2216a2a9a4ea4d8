// The ASCII runs of UTF-8 text widened 32 bytes at a time. Built for AVX2.
#include <immintrin.h>

#include "platform/base/wtext_kernels.h"

namespace zel::wtext {

std::size_t WidenAsciiAvx2(const unsigned char* in, std::size_t n, char16_t* out) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    // The whole block is stored even when it holds a non-ASCII byte: the
    // units from that byte on are rewritten by the caller.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));
    const unsigned high = static_cast<unsigned>(_mm256_movemask_epi8(b));
    if (high) return i + static_cast<std::size_t>(__builtin_ctz(high));
  }
  if (i + 16 <= n) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu8_epi16(b));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(b));
    if (high) return i + static_cast<std::size_t>(__builtin_ctz(high));
    i += 16;
  }
  for (; i < n && in[i] < 0x80; ++i) out[i] = in[i];
  return i;
}

}  // namespace zel::wtext
