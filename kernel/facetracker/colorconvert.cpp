/*
 * Converts frames between YUY2 and BGR, choosing plain or AVX2 row routines at run time. The
 * routines are included inside an unnamed namespace, so this file has its own copy of them. YUY2
 * to BGR runs in one pass, while the other direction goes through small colour planes on the
 * stack.
 */
#include "kernel/facetracker/colorconvert.h"

#include <cstddef>

#include "kernel/facetracker/internal/colorconvert.h"
#include "platform/base/cpu.h"

namespace zel::facetracker {

namespace {
#include "kernel/facetracker/internal/colorconvert_rows.h"
}  // namespace

// Index 300 stands for v = -20 and holds 0, index 420 holds 100, and index 600 stands for 280 and
// holds 255.
SaturationTable MakeSaturationTable() {
  SaturationTable t;
  for (int i = 0; i < 896; ++i)
    t.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i < 320 ? 0 : i < 576 ? i - 320 : 255);
  return t;
}

void Yuy2ToBgrPlain(const unsigned char* yuy2, unsigned char* bgr, std::size_t groups) {
  rows::Yuy2ToBgr(yuy2, bgr, groups);
}

void SplitPlanesPlain(const unsigned char* bgr, unsigned char* b, unsigned char* g, unsigned char* r, int n) {
  rows::SplitPlanes(bgr, b, g, r, n);
}

void PairsToYuy2Plain(const unsigned char* b, const unsigned char* g, const unsigned char* r, unsigned char* yuy2,
                      int pairs) {
  rows::PairsToYuy2(b, g, r, yuy2, pairs);
}

void Yuy2ToBgr(const unsigned char* yuy2, unsigned char* bgr, int width, int height) {
  // A group is two pixels, 4 bytes of YUY2: 640 x 480 makes 153600 groups.
  const std::size_t groups = static_cast<std::size_t>(width) * height / 2;
#if ZEL_SIMD_X86
  if (cpu::Has(cpu::kAvx2)) return Yuy2ToBgrAvx2(yuy2, bgr, groups);
#endif
  Yuy2ToBgrPlain(yuy2, bgr, groups);
}

void BgrToYuy2(const unsigned char* bgr, unsigned char* yuy2, int width, int height) {
  auto* split = SplitPlanesPlain;
  auto* pack = PairsToYuy2Plain;
#if ZEL_SIMD_X86
  if (cpu::Has(cpu::kAvx2)) {
    split = SplitPlanesAvx2;
    pack = PairsToYuy2Avx2;
  }
#endif
  constexpr int kChunk = 1024;  // pixels, even: a pair never straddles two chunks
  unsigned char b[kChunk], g[kChunk], r[kChunk];
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  for (std::size_t done = 0; done < pixels; done += kChunk) {
    // 2500 pixels are done as 1024, 1024 and 452. An even width keeps the last count even, so n /
    // 2 drops no pixel.
    const int n = static_cast<int>(pixels - done < kChunk ? pixels - done : kChunk);
    split(bgr + 3 * done, b, g, r, n);
    pack(b, g, r, yuy2 + 2 * done, n / 2);
  }
}

}  // namespace zel::facetracker
