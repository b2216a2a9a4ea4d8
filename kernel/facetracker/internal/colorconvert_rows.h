// The colour conversions' loops, written once and compiled by each file that
// includes it for its own instruction set (the compiler vectorises them;
// frames of three-byte pixels need the byte shuffles and wide lanes of AVX2
// to vectorise well). Included inside an unnamed namespace, so every file
// keeps its own copy.
//
// B = (298 (Y - 16) + 516 D + 128) >> 8 and its kin, rewritten so that every
// intermediate fits 16 bits and the loop runs on 16-bit lanes: 298 = 256 + 42,
// 516 = 512 + 4, 208 = 256 - 48 and 409 = 256 + 153, and the multiples of 256
// leave the shift whole. The results go through the saturation table's range,
// which clamping to 0..255 equals for every input (checked over all of them).
#pragma once

#include <cstddef>

namespace rows {

inline void Yuy2ToBgr(const unsigned char* __restrict yuy2, unsigned char* __restrict bgr, std::size_t groups) {
  for (std::size_t g = 0; g < groups; ++g) {
    const int d = yuy2[4 * g + 1] - 128, e = yuy2[4 * g + 3] - 128;
    for (int k = 0; k < 2; ++k) {
      const short y = yuy2[4 * g + 2 * k];
      const short base = static_cast<short>(42 * y - 4640);
      const short b = static_cast<short>(y + 2 * d + (static_cast<short>(base + 4 * d) >> 8));
      const short gr = static_cast<short>(y - e + (static_cast<short>(base - 100 * d + 48 * e) >> 8));
      const short r = static_cast<short>(y + e + (static_cast<short>(base + 153 * e) >> 8));
      bgr[6 * g + 3 * k] = static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
      bgr[6 * g + 3 * k + 1] = static_cast<unsigned char>(gr < 0 ? 0 : gr > 255 ? 255 : gr);
      bgr[6 * g + 3 * k + 2] = static_cast<unsigned char>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
  }
}

// Pixels to planes: three-byte loads vectorise where six-byte ones do not.
inline void SplitPlanes(const unsigned char* __restrict bgr, unsigned char* __restrict b, unsigned char* __restrict g,
                        unsigned char* __restrict r, int n) {
  for (int i = 0; i < n; ++i) {
    b[i] = bgr[3 * i];
    g[i] = bgr[3 * i + 1];
    r[i] = bgr[3 * i + 2];
  }
}

// The chroma indexes lie in -32..288, inside the saturation table, so
// clamping gives the table's values.
inline void PairsToYuy2(const unsigned char* __restrict b, const unsigned char* __restrict g,
                        const unsigned char* __restrict r, unsigned char* __restrict yuy2, int pairs) {
  for (int p = 0; p < pairs; ++p) {
    const int b0 = b[2 * p], g0 = g[2 * p], r0 = r[2 * p], b1 = b[2 * p + 1], g1 = g[2 * p + 1], r1 = r[2 * p + 1];
    const int y0 = (6416 * b0 + 33039 * g0 + 16829 * r0 + 1081344) >> 16;
    const int y1 = (6416 * b1 + 33039 * g1 + 16829 * r1 + 1081344) >> 16;
    const int s = y0 + y1 - 32;
    const int u = ((((b0 + b1) * 32768 - s * 38155) >> 10) * 507 + 8421376) >> 16;
    const int v = ((((r0 + r1) * 32768 - s * 38155) >> 10) * 642 + 8421376) >> 16;
    yuy2[4 * p] = static_cast<unsigned char>(y0);
    yuy2[4 * p + 1] = static_cast<unsigned char>(u < 0 ? 0 : u > 255 ? 255 : u);
    yuy2[4 * p + 2] = static_cast<unsigned char>(y1);
    yuy2[4 * p + 3] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

}  // namespace rows
