/*
 * Holds zel::ResizePixels to the output of a plain scalar bilinear scaler written out here, byte
 * for byte, on seeded random pictures. Reference computes what each destination byte must be; the
 * parameterised test runs one table of sizes for each CPU tier and compares whole buffers. The
 * last test covers what Reference cannot take or does not show: a one-pixel-wide source, arguments
 * for which nothing may be written, and the bytes just past the destination.
 */
#include "app/resizepixels.h"

#include "platform/testsupport/cputier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Straight from the description: single-precision scales and fractions,
// weights truncated, clamps after the fractions, last row and column.
std::vector<BYTE> Reference(const std::vector<BYTE>& src, int sw, int sh, int dw, int dh, int bpp) {
  std::vector<BYTE> dst(static_cast<std::size_t>(dw) * dh * bpp);
  const float xscale = static_cast<float>(sw) / static_cast<float>(dw);
  const float yscale = static_cast<float>(sh) / static_cast<float>(dh);
  for (int y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(y) * yscale;
    int iy = static_cast<int>(fy);
    const float dy = fy - static_cast<float>(iy);
    // The fraction above is kept while the row index is pulled back, so that iy + 1 stays inside
    // the picture. With sh 2 and dh 5, y 3 gives fy of about 1.2: dy stays about 0.2, but the rows
    // become 0 and 1. This needs at least two source rows, and two columns below, as a single one
    // would give index -1.
    iy = std::min(iy, sh - 2);
    const int a = iy, b = y == dh - 1 ? iy : iy + 1;
    for (int x = 0; x < dw; ++x) {
      const float fx = static_cast<float>(x) * xscale;
      int ix = static_cast<int>(fx);
      const float dx = fx - static_cast<float>(ix);
      ix = std::min(ix, sw - 2);
      const int c = ix, d = x == dw - 1 ? ix : ix + 1;
      // Each weight is truncated on its own, so the four may add up to less than 1024. With dx and
      // dy at one third they are 455, 227, 227 and 113, together 1022, and a flat 255 comes out as
      // 254.
      const int wac = static_cast<int>((1.0f - dx) * (1.0f - dy) * 1024.0f);
      const int wbc = static_cast<int>((1.0f - dx) * dy * 1024.0f);
      const int wad = static_cast<int>(dx * (1.0f - dy) * 1024.0f);
      const int wbd = static_cast<int>(dx * dy * 1024.0f);
      for (int k = 0; k < bpp; ++k) {
        auto px = [&](int row, int col) { return src[(static_cast<std::size_t>(row) * sw + col) * bpp + k]; };
        dst[(static_cast<std::size_t>(y) * dw + x) * bpp + k] =
            static_cast<BYTE>((px(a, c) * wac + px(b, c) * wbc + px(a, d) * wad + px(b, d) * wbd) >> 10);
      }
    }
  }
  return dst;
}

std::vector<BYTE> RandomPicture(int w, int h, int bpp, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> p(static_cast<std::size_t>(w) * h * bpp);
  for (auto& b : p) b = static_cast<BYTE>(rng());
  return p;
}

// Every tier of vector paths, each with its own kernels.
class ResizePixelsPath : public testing::TestWithParam<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, ResizePixelsPath, ZEL_CPU_TIERS, zel::test::TierName);

TEST_P(ResizePixelsPath, MatchesThePlainReferenceBitForBit) {
  ZEL_USE_CPU_TIER(GetParam());
  struct Case {
    int sw, sh, dw, dh, bpp;
  };
  // Scales below, at and above 1: 640 to 320 steps by exactly 2 and has no fractions, while 213 to
  // 640 mostly lands between pixels. 2x2 is the smallest source Reference accepts.
  const Case cases[] = {
      {640, 480, 320, 240, 3}, {640, 480, 1280, 960, 3}, {642, 481, 640, 480, 3}, {640, 480, 642, 481, 4},
      {320, 240, 640, 480, 4}, {2, 2, 7, 5, 3},          {3, 5, 2, 2, 4},          {640, 480, 1600, 1200, 3},
      {176, 144, 352, 288, 4}, {3, 5, 3, 5, 3},          {1280, 1024, 160, 120, 3}, {640, 480, 1920, 1080, 4},
      {213, 160, 640, 480, 3},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " bpp " << c.bpp);
    const auto src = RandomPicture(c.sw, c.sh, c.bpp, seed++);
    // A byte the resizer fails to write keeps 0xCC and would normally show up in the comparison.
    std::vector<BYTE> dst(static_cast<std::size_t>(c.dw) * c.dh * c.bpp, 0xCC);
    zel::ResizePixels(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh, c.bpp);
    EXPECT_EQ(dst, Reference(src, c.sw, c.sh, c.dw, c.dh, c.bpp));
  }
}

TEST(ResizePixels, SameSizeCopiesAndOddInputsWriteNothingOutside) {
  const auto src = RandomPicture(64, 48, 4, 7);
  std::vector<BYTE> dst(src.size());
  zel::ResizePixels(src.data(), 64, 48, dst.data(), 64, 48, 4);
  // Scale 1: every pixel is its source pixel, except that the clamp makes the
  // last row and column repeat the ones before them.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const int sy = std::min(y, 46), sx = std::min(x, 62);
      ASSERT_EQ(dst[(y * 64 + x) * 4 + 1], src[(sy * 64 + sx) * 4 + 1]) << x << "," << y;
    }

  // A one-pixel-wide source repeats its column instead of reading column -1.
  const std::vector<BYTE> column = {10, 20, 30, 40, 50, 60};  // 1 x 2, bpp 3
  std::vector<BYTE> out(4 * 2 * 3 + 3, 0xEE);
  zel::ResizePixels(column.data(), 1, 2, out.data(), 4, 2, 3);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(out[x * 3], 10) << x;
  EXPECT_EQ(out[4 * 2 * 3], 0xEE);  // nothing past the destination

  // Twelve bytes are a full 2x2 picture at bpp 3, so a wrongly accepted call would have room to
  // leave a trace.
  std::vector<BYTE> untouched(12, 0x55);
  zel::ResizePixels(src.data(), 64, 48, untouched.data(), 2, 2, 2);  // bpp 2 is not a format
  zel::ResizePixels(src.data(), 64, 48, untouched.data(), 0, 2, 3);
  EXPECT_EQ(untouched, std::vector<BYTE>(12, 0x55));
}

}  // namespace
