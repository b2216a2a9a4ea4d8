#include "kernel/facetracker/colorconvert.h"

#include <cstddef>

namespace zel::facetracker {

SaturationTable MakeSaturationTable() {
  SaturationTable t;
  for (int i = 0; i < 896; ++i) t.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i < 320 ? 0 : i < 576 ? i - 320 : 255);
  return t;
}

void Yuy2ToBgr(const unsigned char* yuy2, unsigned char* bgr, int width, int height, const SaturationTable& sat) {
  const std::size_t groups = static_cast<std::size_t>(width) * height / 2;
  for (std::size_t g = 0; g < groups; ++g, yuy2 += 4, bgr += 6) {
    const int d = yuy2[1] - 128, e = yuy2[3] - 128;
    const int cb = 516 * d + 128, cg = -100 * d - 208 * e + 128, cr = 409 * e + 128;
    for (int k = 0; k < 2; ++k) {
      const int c = 298 * yuy2[2 * k] - 4768;
      bgr[3 * k] = sat[(c + cb) >> 8];
      bgr[3 * k + 1] = sat[(c + cg) >> 8];
      bgr[3 * k + 2] = sat[(c + cr) >> 8];
    }
  }
}

void BgrToYuy2(const unsigned char* bgr, unsigned char* yuy2, int width, int height, const SaturationTable& sat) {
  const std::size_t pairs = static_cast<std::size_t>(width) * height / 2;
  for (std::size_t p = 0; p < pairs; ++p, bgr += 6, yuy2 += 4) {
    const int b0 = bgr[0], g0 = bgr[1], r0 = bgr[2], b1 = bgr[3], g1 = bgr[4], r1 = bgr[5];
    const int y0 = (6416 * b0 + 33039 * g0 + 16829 * r0 + 1081344) >> 16;
    const int y1 = (6416 * b1 + 33039 * g1 + 16829 * r1 + 1081344) >> 16;
    const int s = y0 + y1 - 32;
    yuy2[0] = static_cast<unsigned char>(y0);
    yuy2[1] = sat[((((b0 + b1) * 32768 - s * 38155) >> 10) * 507 + 8421376) >> 16];
    yuy2[2] = static_cast<unsigned char>(y1);
    yuy2[3] = sat[((((r0 + r1) * 32768 - s * 38155) >> 10) * 642 + 8421376) >> 16];
  }
}

}  // namespace zel::facetracker
