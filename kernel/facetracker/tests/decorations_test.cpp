/*
 * Checks the face decorations on packed three-byte pixels: what gets drawn, and that the rest of
 * the frame stays as it was. The rectangle FaceRectOf makes from the tracker's box fixes where the
 * mosaic grid starts and where a mask may draw, so a change to its shrinking also moves the
 * numbers in the later tests. Inputs come from seeded generators or small hand-made buffers, and
 * the expected pixels are worked out from the untouched copy. Tests that arm pool failures clear
 * them again before going on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kernel/facetracker/decorations.h"
#include "platform/kernel/pool.h"

namespace {

using namespace zel::facetracker;

cv::RotatedRect Box(float cx, float cy, float w, float h) { return cv::RotatedRect(cv::Point2f(cx, cy), cv::Size2f(w, h), 0); }

std::vector<unsigned char> RandomPixels(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> p(static_cast<std::size_t>(w) * h * 3);
  // The fixed seed gives the same picture on every run, with bytes from 0 to 239.
  for (auto& b : p) b = static_cast<unsigned char>(rng() % 240);
  return p;
}

TEST(FaceRect, ShrinksTheBoxAndRaisesIt) {
  struct Case {
    cv::RotatedRect box;
    FaceRect rect;
  };
  // In these cases a width above 20 loses 10 and a height above 40 loses 20, so 21 x 41 becomes 11
  // x 21 while 20 x 40 keeps its size. Left and top then use half of the reduced size, and top
  // goes up 10 more: 100 - 10 - 10 = 80 in the first case. A negative width passes through
  // unchanged.
  const Case cases[] = {
      {Box(100, 100, 21, 41), {100 - 5, 100 - 10 - 10, 11, 21}},
      {Box(100, 100, 20, 40), {90, 70, 20, 40}},
      {Box(100.5f, 99.5f, 30.9f, 60.9f), {100 - 10, 100 - 20 - 10, 20, 40}},  // rounding half to even, truncated sizes
      {Box(50, 50, -8, 30), {50 - (-8) / 2, 50 - 15 - 10, -8, 30}},
  };
  for (const auto& c : cases) {
    const FaceRect r = FaceRectOf(c.box);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.width, c.rect.width);
    EXPECT_EQ(r.height, c.rect.height);
  }
}

// Whether the 20 x 20 block at (x, y) is one colour, the mean of `before` there.
bool IsMeanBlock(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after, int w, int x, int y) {
  for (int c = 0; c < 3; ++c) {
    unsigned sum = 0;
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j) sum += before[((y + i) * w + x + j) * 3 + c];
    // The mean is an integer division that drops the fraction: a sum of 47,999 over 400 pixels
    // must give 119, not 120.
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j)
        if (after[((y + i) * w + x + j) * 3 + c] != sum / 400) return false;
  }
  return true;
}

TEST(Mosaic, AveragesTheGridFromTheFaceCornerInsideTheBorder) {
  struct Case {
    int w, h;
    cv::RotatedRect box;
    std::vector<int> xs, ys;  // the blocks averaged
  };
  // Blocks start at the rectangle's corner and step by 20, and a start equal to left + width still
  // counts: 5 + 40 = 45 gives a third column for a face 40 wide.
  const Case cases[] = {
      // Face rectangle left 5, top 3, 40 x 40: nine blocks up to column 64, row 62.
      {320, 240, Box(25, 33, 50, 40), {5, 25, 45}, {3, 23, 43}},
      // Top 0: the first row of blocks is skipped.
      {320, 240, Box(25, 30, 50, 40), {5, 25, 45}, {20, 40}},
      // Near the right border: x = 285 would reach 305 (kept), 305 would reach 325.
      {320, 240, Box(305, 100, 50, 40), {285}, {70, 90, 110}},
      // A 640 x 480 frame is addressed as itself.
      {640, 480, Box(400, 300, 50, 40), {380, 400, 420}, {270, 290, 310}},
  };
  for (const auto& c : cases) {
    const auto before = RandomPixels(c.w, c.h, 3);
    auto after = before;
    DrawMosaic(after.data(), c.w, c.h, c.box);
    // Blocks already proven to be means are copied over from the result, 60 bytes for a row of 20
    // pixels, so the final comparison can fail only on pixels outside the listed blocks.
    auto expected = before;
    for (int y : c.ys)
      for (int x : c.xs) {
        EXPECT_TRUE(IsMeanBlock(before, after, c.w, x, y)) << x << "," << y;
        for (int i = 0; i < 20; ++i)
          std::copy_n(after.begin() + ((y + i) * c.w + x) * 3, 60, expected.begin() + ((y + i) * c.w + x) * 3);
      }
    EXPECT_EQ(after, expected) << "nothing else changes";
  }
}

// Decorations for a frame tracked at a smaller size: the rectangle from the
// tracker's box multiplied out, the grid and the blocks with it.
TEST(ScaledDecorations, MultiplyTheFaceRectangleAndTheMosaicBlocks) {
  struct RectCase {
    FaceRect rect;
    double scale;
    FaceRect scaled;
  };
  // Position and size are each multiplied and rounded: at 1.5, left 5 becomes 7.5 and then 8, and
  // top 3 becomes 4.5 and then 5.
  const RectCase rects[] = {
      {{5, 3, 40, 40}, 1.0, {5, 3, 40, 40}},
      {{5, 3, 40, 40}, 2.0, {10, 6, 80, 80}},
      {{5, 3, 40, 40}, 1.5, {8, 5, 60, 60}},  // halves round away from zero
      {{-3, -15, -8, 21}, 2.0, {-6, -30, -16, 42}},
  };
  for (const auto& c : rects) {
    const FaceRect r = ScaleFaceRect(c.rect, c.scale);
    EXPECT_EQ(r.left, c.scaled.left);
    EXPECT_EQ(r.top, c.scaled.top);
    EXPECT_EQ(r.width, c.scaled.width);
    EXPECT_EQ(r.height, c.scaled.height);
  }
  struct MosaicCase {
    int w, h;
    double scale;
    int side;
    std::vector<int> xs, ys;
  };
  // The tracker's face rectangle left 5, top 3, 40 x 40 (box 50 x 40 at 25, 33).
  const MosaicCase mosaics[] = {
      {640, 480, 2.0, 40, {10, 50, 90}, {6, 46, 86}},
      {480, 360, 1.5, 30, {8, 38, 68}, {5, 35, 65}},
      // The last column of blocks would reach the border: kept.
      {120, 480, 2.0, 40, {10, 50}, {6, 46, 86}},
  };
  for (const auto& c : mosaics) {
    SCOPED_TRACE(c.scale);
    const auto before = RandomPixels(c.w, c.h, 4);
    auto after = before;
    DrawMosaic(after.data(), c.w, c.h, Box(25, 33, 50, 40), c.scale);
    // Unlike the unscaled test, this one computes the blocks from the untouched frame. The divisor
    // follows the side: 900 pixels for 30, 1,600 for 40.
    auto expected = before;
    for (int y : c.ys)
      for (int x : c.xs)
        for (int ch = 0; ch < 3; ++ch) {
          unsigned sum = 0;
          for (int i = 0; i < c.side; ++i)
            for (int j = 0; j < c.side; ++j) sum += before[((y + i) * c.w + x + j) * 3 + ch];
          for (int i = 0; i < c.side; ++i)
            for (int j = 0; j < c.side; ++j)
              expected[((y + i) * c.w + x + j) * 3 + ch] = static_cast<unsigned char>(sum / (c.side * c.side));
        }
    EXPECT_TRUE(after == expected);
  }
}

TEST(Mask, PastesInsideThePictureAndSkipsNearWhite) {
  const int w = 320, h = 240;
  // A 4 x 20 picture at top -15: rows 0..14 fall above the picture.
  std::vector<unsigned char> picture(4 * 20 * 3, 10);
  const unsigned char nearWhite[3] = {250, 251, 255}, drawn[3] = {249, 255, 255};
  std::copy_n(nearWhite, 3, picture.begin() + (16 * 4 + 1) * 3);
  std::copy_n(drawn, 3, picture.begin() + (16 * 4 + 2) * 3);
  std::vector<unsigned char> frame(static_cast<std::size_t>(w) * h * 3 + 2 * 64, 77);  // guards around the picture
  unsigned char* pixels = frame.data() + 64;
  PastePicture(pixels, w, h, FaceRect{-1, -15, 4, 20}, picture.data());
  // Clipping on the left matters here: picture column 0 falls at x = -1, which on frame row 0
  // would be the three bytes just before the pixels, inside the guard.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(frame[i], 77);
    ASSERT_EQ(frame[frame.size() - 1 - i], 77);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = pixels + (y * w + x) * 3;
      const int row = y + 15, col = x + 1;
      // Upper bounds are enough, because row starts at 15 and col at 1 for the frame's first
      // pixel. The visible part is therefore x 0 to 2 and y 0 to 4.
      const bool inside = row < 20 && col < 4;
      if (!inside) {
        ASSERT_EQ(p[0], 77) << x << "," << y;
        continue;
      }
      const unsigned char* s = picture.data() + (row * 4 + col) * 3;
      const bool white = s[0] >= 250 && s[1] >= 250 && s[2] >= 250;
      EXPECT_EQ(p[0], white ? 77 : s[0]);
      EXPECT_EQ(p[2], white ? 77 : s[2]);
    }
  // The loop above compares bytes 0 and 2, so the middle byte is checked here. Picture row 16,
  // columns 1 and 2, land on frame row 1, columns 0 and 1.
  EXPECT_EQ(pixels[(1 * w + 0) * 3 + 1], 77) << "(250, 251, 255) leaves the camera pixel";
  EXPECT_EQ(pixels[(1 * w + 1) * 3 + 1], 255) << "(249, 255, 255) is drawn";
}

TEST(Mask, DrawsEachCartoonOnTheFaceAndNothingWithoutMemory) {
  for (int command = 36; command <= 39; ++command) {
    MaskPicture picture;
    ASSERT_TRUE(FindMaskPicture(command, picture));
    const int sizes[4][2] = {{84, 83}, {84, 88}, {100, 93}, {64, 65}};
    EXPECT_EQ(picture.width, sizes[command - 36][0]);
    EXPECT_EQ(picture.height, sizes[command - 36][1]);
    const auto before = RandomPixels(320, 240, 5);
    auto after = before;
    const cv::RotatedRect box = Box(160, 120, 70, 90);
    DrawMask(after.data(), 320, 240, box, command);
    // The 70 x 90 box gives a 60 x 70 rectangle, so between 1,400 and 4,200 pixels must change.
    const FaceRect r = FaceRectOf(box);
    int changed = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool differs = !std::equal(after.begin() + (y * 320 + x) * 3, after.begin() + (y * 320 + x) * 3 + 3,
                                         before.begin() + (y * 320 + x) * 3);
        const bool inRect = x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
        if (differs) ++changed;
        ASSERT_TRUE(inRect || !differs) << "outside the face at " << x << "," << y;
      }
    EXPECT_GT(changed, r.width * r.height / 3) << "command " << command;
    EXPECT_LT(changed, r.width * r.height) << "corners stay transparent";
    // Without the scratch buffer, or without the resampler's, nothing is drawn.
    for (int fail = 0; fail < 2; ++fail) {
      auto again = before;
      // The first argument is how many allocations succeed before the one that fails: 0 hits the
      // scratch buffer, 1 the resampler's.
      zel::pool::FailAfter(static_cast<std::size_t>(fail), 1);
      DrawMask(again.data(), 320, 240, box, command);
      zel::pool::ClearFailures();
      EXPECT_EQ(again, before);
    }
  }
  auto frame = RandomPixels(320, 240, 9);
  const auto before = frame;
  // Command 40 is just past the last mask and the second box has no width, so neither call may
  // touch the frame.
  DrawMask(frame.data(), 320, 240, Box(160, 120, 70, 90), 40);
  DrawMask(frame.data(), 320, 240, Box(160, 120, 0, 90), 36);
  EXPECT_EQ(frame, before);
  // Also covers the failed runs above: a scratch buffer kept after the resampler fails would show
  // up here.
  EXPECT_EQ(zel::pool::Usage(PoolTag("Wdm ")).liveBlocks, 0u);
}

TEST(ResamplePicture, StepsInSevenBitFixedPoint) {
  std::mt19937 rng(11);
  std::vector<unsigned char> in(84 * 83 * 3);
  for (auto& b : in) b = static_cast<unsigned char>(rng());
  std::vector<unsigned char> out(42 * 83 * 3);
  ASSERT_TRUE(ResamplePicture(out.data(), 42, 83, 84, 83, in.data()));
  // Step 256: output pixel k is input pixel 2k, with no blend.
  for (int y = 0; y < 83; ++y)
    for (int k = 0; k < 42; ++k)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out[(y * 42 + k) * 3 + c], in[(y * 84 + 2 * k) * 3 + c]);

  // 2 x 2 to 3 x 3: step 85; row 0 takes pixels (0, f 0), (0, f 85), (1, f 42)
  // where pixel 1's next is the next row's first; rows 0, 1 (0.667 rounds up), 1.
  const unsigned char small[12] = {0, 0, 0, 128, 128, 128, 255, 255, 255, 64, 64, 64};
  std::vector<unsigned char> grown(27);
  ASSERT_TRUE(ResamplePicture(grown.data(), 3, 3, 2, 2, small));
  // The two weights add up to 128, and the shift drops the fraction: 128 * 86 + 255 * 42 = 21,718
  // gives 169.
  const unsigned char expectRow0[3] = {0, (0 * 43 + 128 * 85) >> 7, (128 * 86 + 255 * 42) >> 7};
  const unsigned char expectRow1[3] = {255, (255 * 43 + 64 * 85) >> 7, 64};  // the last pixel blends with itself
  // The input pixels are grey, so one byte per pixel is enough. Output rows are 9 bytes apart,
  // with no padding.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(grown[k * 3], expectRow0[k]);
    EXPECT_EQ(grown[9 + k * 3], expectRow1[k]);
    EXPECT_EQ(grown[18 + k * 3], expectRow1[k]);
  }
  zel::pool::FailNext(1);
  EXPECT_FALSE(ResamplePicture(grown.data(), 3, 3, 2, 2, small));
  zel::pool::ClearFailures();
}

TEST(MaskPicture, RefusesFilesTooShortForTheirSize) {
  // The 54 bytes in front plus 4 x 3 pixels of three bytes make 90, the exact minimum, so 89 must
  // be refused.
  std::vector<unsigned char> file(54 + 4 * 3 * 3, 0);
  file[18] = 4;
  file[22] = 3;
  MaskPicture p;
  EXPECT_TRUE(ReadMaskPicture(file.data(), file.size(), p));
  EXPECT_EQ(p.width, 4);
  EXPECT_FALSE(ReadMaskPicture(file.data(), file.size() - 1, p));
  file[22] = 0;
  EXPECT_FALSE(ReadMaskPicture(file.data(), file.size(), p));
  EXPECT_FALSE(ReadMaskPicture(file.data(), 40, p));
}

}  // namespace
