/*
 * Checks the frame transform by running it beside slow reference functions that work one pixel at
 * a time and demanding equal bytes. A test sets the video size first, then the settings, and sends
 * a frame through Apply, which works on a copy so that the source stays usable for the reference.
 * The tests on ReversalPaths repeat this for each tier of vector paths, while the plain tests pin
 * down setter rules and hand-worked values. Frames are rows of 3-byte pixels packed without
 * padding, so a byte offset is (y * w + x) * 3 throughout.
 */
#include "filters/reversal/reversaltransform.h"

#include "filters/reversal/internal/pixelrows.h"
#include "platform/testsupport/cputier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using zel::CReversalTransform;
using Frame = std::vector<BYTE>;

// Derives from the transform only to read its protected crop geometry and buffer pointers; it adds
// no state, so behaviour under test is the base class's own.
class Reversal : public CReversalTransform {
 public:
  int cropX() const { return m_nCropX; }
  int cropY() const { return m_nCropY; }
  int cropWidth() const { return m_nCropWidth; }
  int cropHeight() const { return m_nCropHeight; }
  const BYTE* cropBuffer() const { return m_pCropBuffer; }
  const BYTE* rowBuffer() const { return m_pRowBuffer; }
  int zoom() const { return m_nZoom; }
};

// The standard fixes the output of mt19937, so a seed gives the same frame on every platform and a
// failing case can be repeated. Only the low byte of each draw is kept.
Frame Random(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Frame f(static_cast<std::size_t>(w) * h * 3);
  for (auto& b : f) b = static_cast<BYTE>(rng());
  return f;
}

// Each pixel tells its column and row, so any misplaced pixel shows.
Frame Pattern(int w, int h) {
  Frame f(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &f[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<BYTE>(x);
      p[1] = static_cast<BYTE>(y);
      // The third byte holds the high bits that the first two lose, with the column in the low
      // four bits and the row above them. Pixel (300, 260) becomes 44, 4, 17.
      p[2] = static_cast<BYTE>((x >> 8) | (y >> 8) << 4);
    }
  return f;
}

// Takes the frame by non-const reference to hand out a writable pointer, which is why the
// references below receive their input by value.
BYTE* Px(Frame& f, int w, int x, int y) { return &f[(static_cast<std::size_t>(y) * w + x) * 3]; }

// ---- Plain references, written from the rules one pixel at a time ----

Frame RefMosaic(Frame f, int w, int h, int m) {
  Frame out = f;
  // Each pixel copies the top-left pixel of its block. With m = 7, column 639 reads column 637, as
  // 639 % 7 is 2. The anchor is never beyond the pixel itself, so partial blocks at the right and
  // bottom need no special case.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::copy_n(Px(f, w, x - x % m, y - y % m), 3, Px(out, w, x, y));
  return out;
}

// Reads from the untouched input and writes to a second frame, since a flip done in place would
// read pixels it had already replaced.
Frame RefFlip(Frame f, int w, int h, bool vertical, bool horizontal) {
  Frame out = f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::copy_n(Px(f, w, horizontal ? w - 1 - x : x, vertical ? h - 1 - y : y), 3, Px(out, w, x, y));
  return out;
}

// Bilinear scaling of the centred crop back to full size. The result must equal the transform's to
// the byte, so the mix of float positions, double weights and truncation is part of the rule and
// can't be tidied freely.
Frame RefZoom(Frame f, int w, int h, int factor) {
  // Both divisions round down: 17 x 9 at factor 2 gives an 8 x 4 crop at (4, 2).
  const int cw = w / factor, ch = h / factor, cx = (w - cw) / 2, cy = (h - ch) / 2;
  Frame out(f.size());
  const float sy = static_cast<float>(ch) / static_cast<float>(h);
  const float sx = static_cast<float>(cw) / static_cast<float>(w);
  auto P = [&](int r, int c, int k) { return int{Px(f, w, cx + c, cy + r)[k]}; };
  for (int y = 0; y < h; ++y) {
    const float fy = static_cast<float>(y) * sy;
    const int iy = static_cast<int>(fy);
    const float v = fy - static_cast<float>(iy);
    // The upper row stops at ch - 2 so that a row below it exists. In a crop one row high that
    // limit is -1, and the outer max brings it back to 0.
    const int r0 = std::max(0, std::min(iy, ch - 2));
    // The last output row takes both samples from r0. With 480 rows and a crop of 240, row 479
    // lands at 239.5, is held to crop row 238 and blends with nothing else.
    const int r1 = y == h - 1 ? r0 : std::min(r0 + 1, ch - 1);
    for (int x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x) * sx;
      const int ix = static_cast<int>(fx);
      const float u = fx - static_cast<float>(ix);
      const int c0 = std::max(0, std::min(ix, cw - 2));
      const int c1 = x == w - 1 ? c0 : std::min(c0 + 1, cw - 1);
      const double du = u, dv = v;
      // Weights are in 1/1024 and truncated, so they add up to 1024 at most and the shifted sum
      // always fits a byte. At u = v = 0.5 each weight is 256.
      const int w00 = static_cast<int>((1 - du) * (1 - dv) * 1024);
      const int w10 = static_cast<int>((1 - du) * dv * 1024);
      const int w01 = static_cast<int>(du * (1 - dv) * 1024);
      const int w11 = static_cast<int>(du * dv * 1024);
      for (int k = 0; k < 3; ++k)
        Px(out, w, x, y)[k] =
            static_cast<BYTE>((P(r0, c0, k) * w00 + P(r1, c0, k) * w10 + P(r0, c1, k) * w01 + P(r1, c1, k) * w11) >> 10);
    }
  }
  return out;
}

Frame RefSharpen(Frame f, int w, int h) {
  Frame out = f;
  // Without an inner pixel there is no full 3 x 3 neighbourhood, so the frame comes back
  // unchanged.
  if (w <= 2 || h <= 2) return out;
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x)
      for (int k = 0; k < 3; ++k) {
        int sum = 0;
        // Nine times the centre less its eight neighbours: the weights add up to 1, so flat areas
        // keep their value.
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += (dx == 0 && dy == 0 ? 9 : -1) * Px(f, w, x + dx, y + dy)[k];
        // The result goes one pixel up and left of its centre. The last two columns and rows
        // therefore keep their input: at 640 x 480 only columns 0..637 and rows 0..477 are
        // written.
        Px(out, w, x - 1, y - 1)[k] = static_cast<BYTE>(std::clamp(sum, 0, 255));
      }
  return out;
}

// Each channel becomes its difference from the pixel to the right, plus 125 and clamped: 200
// beside 100 gives 225. The last column has no right neighbour and stays as it was.
Frame RefEmboss(Frame f, int w, int h) {
  Frame out = f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; ++x)
      for (int k = 0; k < 3; ++k)
        Px(out, w, x, y)[k] = static_cast<BYTE>(std::clamp(Px(f, w, x, y)[k] + 125 - Px(f, w, x + 1, y)[k], 0, 255));
  return out;
}

Frame Apply(Reversal& r, Frame f) {
  EXPECT_EQ(r.Transform(f.data(), f.size()), S_OK);
  return f;
}

struct Size {
  int w, h;
};
// The sizes mix whole and odd widths with frames too small for some operations: 2 x 2 has no inner
// pixel to sharpen, 3 x 5 has one inner column, and 50 x 3 leaves no rows when zoomed by 4.
const Size kSizes[] = {{640, 480}, {642, 481}, {2, 2}, {3, 5}, {17, 9}, {50, 3}, {85, 4}, {66, 35}};

// The reference comparisons run on every tier of vector paths, each with its
// own kernels.
class ReversalPaths : public testing::TestWithParam<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, ReversalPaths, ZEL_CPU_TIERS, zel::test::TierName);

TEST(ReversalTransform, InitialSettingsLeaveTheFrameAlone) {
  Reversal r;
  r.SetVideoSize(33, 7);
  const Frame f = Random(33, 7, 1);
  EXPECT_EQ(Apply(r, f), f);
  // No data at all answers S_FALSE, unlike a sample that is merely too short, which answers S_OK
  // and is left alone.
  EXPECT_EQ(r.Transform(nullptr, 0), S_FALSE);
}

TEST_P(ReversalPaths, MosaicAndFlipsMatchTheReferences) {
  ZEL_USE_CPU_TIER(GetParam());
  for (const auto& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const Frame f = Pattern(s.w, s.h);
    // On the 2 x 2 frame, 4 and 7 are larger than the picture, so a single block covers it and
    // every pixel takes the colour of (0, 0).
    for (int m : {2, 4, 7}) {
      Reversal r;
      r.SetVideoSize(s.w, s.h);
      r.SetMosaicWidth(m);
      EXPECT_EQ(Apply(r, f), RefMosaic(f, s.w, s.h, m)) << "mosaic " << m;
    }
    // Covers the four on/off pairs, including neither flip, where the frame must come back as it
    // went in.
    for (int v = 0; v < 2; ++v)
      for (int hz = 0; hz < 2; ++hz) {
        Reversal r;
        r.SetVideoSize(s.w, s.h);
        r.SetReversalV(v);
        r.SetReversalH(hz);
        EXPECT_EQ(Apply(r, f), RefFlip(f, s.w, s.h, v, hz)) << v << hz;
      }
  }
}

TEST(ReversalTransform, MosaicBlocksAndTheirPartialEdges) {
  Reversal r;
  r.SetVideoSize(640, 480);
  r.SetMosaicWidth(7);
  r.SetReversalV(1);
  Frame f = Apply(r, Pattern(640, 480));
  // 480 = 68 x 7 + 4: the partial block row was formed at rows 476..479 and
  // after the flip sits at rows 0..3, taking the colour of source row 476.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(Px(f, 640, 0, y)[1], 476 & 255) << y;
  // Output row 4 is source row 475 after the flip, the last row of the whole block that starts at
  // 67 x 7 = 469.
  EXPECT_EQ(Px(f, 640, 0, 4)[1], 469 & 255);
  // 640 = 91 x 7 + 3: the last block column is 3 pixels wide, from column 637.
  for (int x = 637; x < 640; ++x) EXPECT_EQ(Px(f, 640, x, 10)[0], 637 & 255) << x;
  EXPECT_EQ(Px(f, 640, 636, 10)[0], 630 & 255);
}

TEST_P(ReversalPaths, ZoomMatchesTheReferenceAndItsGeometry) {
  ZEL_USE_CPU_TIER(GetParam());
  for (const auto& s : kSizes) {
    for (int factor : {2, 3, 4}) {
      // Factors that would leave an empty crop are passed over here, as the reference can't sample
      // one.
      if (s.w / factor < 1 || s.h / factor < 1) continue;
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " zoom " << factor);
      Reversal r;
      r.SetVideoSize(s.w, s.h);
      r.SetZoom(factor);
      const Frame f = Random(s.w, s.h, static_cast<unsigned>(s.w * 31 + factor));
      EXPECT_EQ(Apply(r, f), RefZoom(f, s.w, s.h, factor));
      // The next frame reuses what the scaler kept for this geometry.
      const Frame next = Random(s.w, s.h, static_cast<unsigned>(s.w * 37 + factor));
      EXPECT_EQ(Apply(r, next), RefZoom(next, s.w, s.h, factor));
    }
  }
  Reversal r;
  r.SetVideoSize(640, 480);
  r.SetZoom(2);
  // Fixed numbers that don't depend on RefZoom: 640 / 2 = 320 wide, and (640 - 320) / 2 = 160
  // columns are cut off on each side.
  EXPECT_EQ(r.cropWidth(), 320);
  EXPECT_EQ(r.cropHeight(), 240);
  EXPECT_EQ(r.cropX(), 160);
  EXPECT_EQ(r.cropY(), 120);
  Frame f = Apply(r, Pattern(640, 480));
  EXPECT_EQ(Px(f, 640, 0, 0)[0], 160);  // output (0,0) is crop (0,0)
  EXPECT_EQ(Px(f, 640, 0, 0)[1], 120);
  // Columns 638 and 639 both draw on crop column 318 alone (frame column 478).
  EXPECT_EQ(Px(f, 640, 638, 0)[0], 478 & 255);
  // Column 638 maps to 319.0 and is held to 318 with a zero right-hand weight; column 639 maps to
  // 319.5, but as the last column it samples 318 twice.
  EXPECT_EQ(Px(f, 640, 639, 0)[0], 478 & 255);
}

TEST(ReversalTransform, ZoomSetterRules) {
  Reversal r;
  r.SetVideoSize(640, 480);
  r.SetZoom(2);
  const BYTE* crop = r.cropBuffer();
  // The pointer comparisons that follow would prove nothing if no crop had been allocated.
  ASSERT_NE(crop, nullptr);
  r.SetZoom(2);  // same factor: nothing happens
  EXPECT_EQ(r.cropBuffer(), crop);
  r.SetZoom(0);
  r.SetZoom(-3);
  // Zero and negative factors are ignored and don't switch the zoom off; only factor 1 does that.
  EXPECT_EQ(r.zoom(), 2);
  r.SetZoom(1);  // off: the crop goes
  EXPECT_EQ(r.zoom(), 1);
  EXPECT_EQ(r.cropBuffer(), nullptr);
  const Frame f = Random(640, 480, 5);
  EXPECT_EQ(Apply(r, f), f);

  const BYTE* scratch = r.rowBuffer();
  r.SetVideoSize(640, 480);  // the held size keeps the scratch
  EXPECT_EQ(r.rowBuffer(), scratch);
}

TEST_P(ReversalPaths, ZoomNeverLeavesTheFrameOrTheCrop) {
  ZEL_USE_CPU_TIER(GetParam());
  // The crop was placed for 640 x 480; at 320 x 240 it no longer fits, and the
  // zoom is skipped instead of reading outside the frame.
  Reversal r;
  r.SetVideoSize(640, 480);
  r.SetZoom(2);
  // Changing the size doesn't move the crop, which still spans columns 160..479 while the frame
  // now ends at column 319.
  r.SetVideoSize(320, 240);
  const Frame small = Random(320, 240, 8);
  EXPECT_EQ(Apply(r, small), small);

  // Crops of one pixel's width or height use that pixel alone.
  for (const auto& s : {Size{640, 480}, Size{3, 5}, Size{2, 2}}) {
    // At 640 x 480, factor 640 leaves no rows and is skipped, while 480 and 321 both give a 1 x 1
    // crop.
    for (int factor : {s.w, s.h, std::max(s.w, s.h) / 2 + 1}) {
      if (s.w / factor < 1 || s.h / factor < 1) continue;
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " zoom " << factor);
      Reversal z;
      z.SetVideoSize(s.w, s.h);
      z.SetZoom(factor);
      const Frame f = Random(s.w, s.h, 11);
      EXPECT_EQ(Apply(z, f), RefZoom(f, s.w, s.h, factor));
    }
  }
  // A factor that leaves an empty crop does nothing.
  Reversal e;
  e.SetVideoSize(16, 4);
  // 16 / 5 is 3 columns, but 4 / 5 is 0 rows.
  e.SetZoom(5);
  const Frame f = Random(16, 4, 12);
  EXPECT_EQ(Apply(e, f), f);
}

TEST_P(ReversalPaths, SharpenAndEmbossMatchTheReferences) {
  ZEL_USE_CPU_TIER(GetParam());
  for (const auto& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const Frame f = Random(s.w, s.h, static_cast<unsigned>(s.w + s.h));
    Reversal r;
    r.SetVideoSize(s.w, s.h);
    r.SetEffectNumber(7);
    EXPECT_EQ(Apply(r, f), RefSharpen(f, s.w, s.h));
    // One object serves both effects, so the new number must replace the old one. Apply gets the
    // original frame again, not the sharpened one.
    r.SetEffectNumber(8);
    EXPECT_EQ(Apply(r, f), RefEmboss(f, s.w, s.h));
  }
}

TEST_P(ReversalPaths, RowKernelsMatchThePlainPathAtEveryLength) {
  ZEL_USE_CPU_TIER(GetParam());
  // Every length up to a few vector steps of the widest kernels, so each
  // kernel's bulk, its hand-over to narrower ones and the plain ends all run.
  // Rows sit one byte into their buffer and the bytes around them must stay.
  namespace rows = zel::reversal::rows;
  const auto run = [](Frame f, int w, int op) {
    // The odd start address also means that kernels can't count on aligned rows.
    BYTE* row = f.data() + 1;
    switch (op) {
      case 0: rows::ReversePixels(row, w); break;
      case 1: rows::SwapRedBlue(row, static_cast<std::size_t>(w)); break;
      case 2: rows::Grey(row, static_cast<std::size_t>(w), false); break;
      case 3: rows::Grey(row, static_cast<std::size_t>(w), true); break;
      case 4: rows::EmbossRow(row, w); break;
      case 5: rows::SharpenFrame(row, w, 5); break;
    }
    return f;
  };
  for (int w = 1; w <= 150; ++w)
    for (int op = 0; op < 6; ++op) {
      SCOPED_TRACE(testing::Message() << "width " << w << " op " << op);
      // The buffer is 3 * pixels + 3 bytes long: one guard byte before the row and two after it.
      // Operation 5 sharpens five rows of w pixels, hence the factor 5.
      const Frame f = Random(w * (op == 5 ? 5 : 1) + 1, 3, static_cast<unsigned>(w * 8 + op));
      const Frame got = run(f, w, op);
      // Mask 0 selects the plain path. The vector result has to be computed before this line, and
      // the mask lasts only until the end of the loop body.
      const zel::cpu::ScopedMask plain(0);
      ASSERT_EQ(got, run(f, w, op));
    }
}

TEST(ReversalTransform, ColourEffects) {
  struct Case {
    int effect;
    BYTE in[3];
    BYTE out[3];
  };
  const Case cases[] = {
      {1, {0, 100, 255}, {255, 155, 0}},
      {2, {0, 128, 255}, {128, 0, 127}},
      {3, {10, 20, 30}, {0, 20, 0}},
      {4, {128, 128, 128}, {255, 255, 255}},  // mean exactly 128: white
      {4, {129, 129, 129}, {0, 0, 0}},        // mean 129: black
      {4, {0, 0, 255}, {255, 255, 255}},      // mean 85
      {5, {10, 20, 30}, {30, 20, 10}},
      {6, {10, 20, 31}, {20, 20, 20}},
      {9, {10, 20, 30}, {10, 0, 0}},
      {0, {10, 20, 30}, {10, 20, 30}},
      {10, {10, 20, 30}, {10, 20, 30}},
      {-1, {10, 20, 30}, {10, 20, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    Reversal r;
    r.SetVideoSize(5, 3);
    r.SetEffectNumber(c.effect);
    Frame f(5 * 3 * 3);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = c.in[i % 3];
    f = Apply(r, f);
    for (std::size_t i = 0; i < f.size(); ++i) ASSERT_EQ(f[i], c.out[i % 3]) << i;
  }
  // Sharpen keeps a uniform frame; emboss makes it 125 but for each row's last pixel.
  Reversal r;
  // For a value of 77, sharpening gives 9 x 77 - 8 x 77 = 77 and embossing 77 + 125 - 77 = 125.
  r.SetVideoSize(6, 4);
  r.SetEffectNumber(7);
  const Frame uniform(6 * 4 * 3, 77);
  EXPECT_EQ(Apply(r, uniform), uniform);
  r.SetEffectNumber(8);
  const Frame embossed = Apply(r, uniform);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(embossed[(y * 6 + x) * 3], x == 5 ? 77 : 125);
}

TEST_P(ReversalPaths, PerPixelEffectsMatchTheirRulesOnWholeFrames) {
  ZEL_USE_CPU_TIER(GetParam());
  // Whole frames, so the block-wise and vector paths run, not only the tails.
  auto rule = [](int effect, BYTE* p) {
    // The mean is rounded down, so 10, 20, 31 gives 20. It is taken before the switch writes to
    // the pixel, because effects 4 and 6 overwrite all three channels.
    const int m = (p[0] + p[1] + p[2]) / 3;
    switch (effect) {
      case 1: for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(255 - p[k]); break;
      // The subtraction wraps instead of clamping: 0 becomes 128 and 255 becomes 127.
      case 2: for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>((p[k] - 128) & 0xFF); break;
      case 3: p[0] = p[2] = 0; break;
      case 4: p[0] = p[1] = p[2] = m <= 128 ? 255 : 0; break;
      case 5: std::swap(p[0], p[2]); break;
      case 6: p[0] = p[1] = p[2] = static_cast<BYTE>(m); break;
      case 9: p[1] = p[2] = 0; break;
    }
  };
  for (const auto& s : kSizes) {
    for (int effect : {1, 2, 3, 4, 5, 6, 9}) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " effect " << effect);
      const Frame f = Random(s.w, s.h, static_cast<unsigned>(effect * 7 + s.w));
      Frame expected = f;
      for (std::size_t i = 0; i < expected.size(); i += 3) rule(effect, &expected[i]);
      Reversal r;
      r.SetVideoSize(s.w, s.h);
      r.SetEffectNumber(effect);
      EXPECT_EQ(Apply(r, f), expected);
    }
  }
}

TEST_P(ReversalPaths, OperationsRunInTheirOrder) {
  ZEL_USE_CPU_TIER(GetParam());
  // Mosaic, then both flips, then zoom, then the colour effect.
  for (const auto& s : {Size{642, 481}, Size{17, 9}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const Frame f = Random(s.w, s.h, 21);
    Reversal r;
    r.SetVideoSize(s.w, s.h);
    // 481 = 160 x 3 + 1, so blocks formed after the vertical flip would fall on different rows,
    // and a swapped order shows up in the comparison.
    r.SetMosaicWidth(3);
    r.SetReversalV(1);
    r.SetReversalH(1);
    r.SetZoom(2);
    r.SetEffectNumber(8);
    const Frame expected =
        RefEmboss(RefZoom(RefFlip(RefMosaic(f, s.w, s.h, 3), s.w, s.h, true, true), s.w, s.h, 2), s.w, s.h);
    EXPECT_EQ(Apply(r, f), expected);
  }
}

TEST(ReversalTransform, ShortSamplesAreLeftAlone) {
  Reversal r;
  r.SetVideoSize(64, 48);
  r.SetReversalV(1);
  r.SetZoom(2);
  r.SetEffectNumber(7);
  // One row is missing: 9024 bytes arrive where 64 x 48 needs 9216. None of the operations set
  // above may touch such a sample, yet the call still succeeds.
  Frame f = Random(64, 47, 4);
  const Frame before = f;
  EXPECT_EQ(r.Transform(f.data(), f.size()), S_OK);
  EXPECT_EQ(f, before);
}

}  // namespace
