#include "filters/overlay/overlaytransform.h"

#include "platform/testsupport/cputier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using zel::COverlayTransform;

// Exposes the held state for checks of the setters.
class Overlay : public COverlayTransform {
 public:
  const BYTE* picture() const { return m_pPhotoFrame; }
  const BYTE* mask() const { return m_pTextMask; }
  int videoWidth() const { return m_nVideoWidth; }
  int videoHeight() const { return m_nVideoHeight; }
  DWORD textColor() const { return m_crTextColor; }
};

std::vector<BYTE> Frame(int w, int h, BYTE fill) { return std::vector<BYTE>(static_cast<std::size_t>(w) * h * 3, fill); }

std::vector<BYTE> Picture(int w, int h, BYTE b, BYTE g, BYTE r, BYTE a) {
  std::vector<BYTE> p(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < p.size(); i += 4) {
    p[i] = b;
    p[i + 1] = g;
    p[i + 2] = r;
    p[i + 3] = a;
  }
  return p;
}

TEST(OverlayTransform, NothingHeldLeavesTheFrameAlone) {
  Overlay o;
  o.SetVideoSize(8, 4);
  auto frame = Frame(8, 4, 77);
  EXPECT_EQ(o.Transform(frame.data(), frame.size()), S_OK);
  EXPECT_EQ(frame, Frame(8, 4, 77));
  EXPECT_EQ(o.Transform(nullptr, 0), S_FALSE);
}

// The picture pass on every tier of its blend loop.
class OverlayTiers : public testing::TestWithParam<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, OverlayTiers, ZEL_CPU_TIERS, zel::test::TierName);

TEST_P(OverlayTiers, PictureBlendsByAlphaWithDivisor256) {
  ZEL_USE_CPU_TIER(GetParam());
  struct Case {
    BYTE p, a, f, expected;
  };
  const Case cases[] = {
      {200, 255, 10, 200},                        // opaque: the picture
      {200, 0, 10, 10},                           // transparent: the frame
      {200, 128, 10, (128 * 200 + 127 * 10) >> 8},
      {255, 254, 255, 254},                       // not 255: the divisor is 256
      {0, 1, 255, (0 + 254 * 255) >> 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.p) << " a=" << int(c.a) << " over " << int(c.f));
    Overlay o;
    const auto pic = Picture(6, 3, c.p, c.p, c.p, c.a);
    o.SetPhotoFrame(pic.data(), 6, 3);
    auto frame = Frame(6, 3, c.f);
    o.Transform(frame.data(), frame.size());
    EXPECT_EQ(frame, Frame(6, 3, c.expected));
  }
}

// The picture pass one pixel at a time, straight from the rule.
std::vector<BYTE> ReferenceBlend(const std::vector<BYTE>& pic, std::vector<BYTE> frame) {
  for (std::size_t i = 0; i < frame.size() / 3; ++i) {
    const int a = pic[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const int p = pic[i * 4 + c], f = frame[i * 3 + c];
      frame[i * 3 + c] = static_cast<BYTE>(a == 255 ? p : a == 0 ? f : (p * a + f * (255 - a)) >> 8);
    }
  }
  return frame;
}

TEST_P(OverlayTiers, PictureRowsLandOnTheSameMemoryRows) {
  ZEL_USE_CPU_TIER(GetParam());
  // Random colours; alphas by kind of picture. Clear stretches are skipped in
  // blocks, so the cases put drawn pixels at block and picture edges.
  struct Case {
    const char* name;
    int w, h;
    int (*alpha)(int x, int y, int w, int h, std::mt19937& rng);
  };
  const Case cases[] = {
      {"random, some exact 0 and 255", 13, 7,
       [](int x, int y, int w, int, std::mt19937& rng) {
         const int i = y * w + x;
         return i % 3 == 0 ? ((i / 3) % 2 ? 255 : 0) : static_cast<int>(rng() & 255);
       }},
      {"frame: opaque border, soft edge, clear centre", 101, 37,
       [](int x, int y, int w, int h, std::mt19937&) {
         const int d = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
         return d < 5 ? 255 : d < 9 ? 255 - 60 * (d - 4) : 0;
       }},
      {"clear but the first and last pixel", 50, 9,
       [](int x, int y, int w, int h, std::mt19937&) { return (x == 0 && y == 0) || (x == w - 1 && y == h - 1) ? 99 : 0; }},
      {"clear but every other block of 64 bytes", 64, 6,
       [](int x, int y, int w, int, std::mt19937&) { return ((y * w + x) * 3 / 64) % 2 ? 0 : 180; }},
      {"all clear", 21, 5, [](int, int, int, int, std::mt19937&) { return 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(3);
    std::vector<BYTE> pic(c.w * c.h * 4), frame(c.w * c.h * 3);
    for (auto& b : pic) b = static_cast<BYTE>(rng());
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) pic[(y * c.w + x) * 4 + 3] = static_cast<BYTE>(c.alpha(x, y, c.w, c.h, rng));
    for (auto& b : frame) b = static_cast<BYTE>(rng());
    const std::vector<BYTE> expected = ReferenceBlend(pic, frame);
    Overlay o;
    o.SetPhotoFrame(pic.data(), c.w, c.h);
    o.Transform(frame.data(), frame.size());
    EXPECT_EQ(frame, expected);
  }
}

TEST(OverlayTransform, MaskPaintsFromTheTopLeftClippedToTheFrame) {
  const int w = 120, h = 30;
  Overlay o;
  o.SetVideoSize(w, h);
  // 100 x 20 mask: row i has text in columns i .. i + 4 only.
  std::vector<BYTE> mask(100 * 20, 0);
  for (int i = 0; i < 20; ++i)
    for (int j = i; j < i + 5; ++j) mask[i * 100 + j] = static_cast<BYTE>(1 + j);
  o.SetTextMask(mask.data(), 100, 20, 0x00FFFFFF);  // white
  auto frame = Frame(w, h, 9);
  o.Transform(frame.data(), frame.size());
  for (int y = 0; y < h; ++y) {
    const int maskRow = h - 1 - y;  // the top of the picture is the last row in memory
    for (int x = 0; x < w; ++x) {
      const bool text = maskRow < 20 && x >= maskRow && x < maskRow + 5;
      const BYTE expected = text ? 255 : 9;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(frame[(y * w + x) * 3 + c], expected) << x << "," << y;
    }
  }

  // A mask larger than the frame is clipped on the right and at the bottom.
  std::vector<BYTE> big(300 * 50, 1);
  o.SetTextMask(big.data(), 300, 50, 0x000000FF);  // red in the system's layout
  frame = Frame(w, h, 9);
  o.Transform(frame.data(), frame.size());
  for (std::size_t i = 0; i < frame.size(); i += 3) {
    ASSERT_EQ(frame[i], 0);  // blue
    ASSERT_EQ(frame[i + 1], 0);
    ASSERT_EQ(frame[i + 2], 255);  // red
  }
}

TEST(OverlayTransform, TextIsPaintedOverThePicture) {
  Overlay o;
  const auto pic = Picture(4, 4, 0, 0, 0, 255);
  o.SetPhotoFrame(pic.data(), 4, 4);
  const std::vector<BYTE> mask(4 * 4, 1);
  o.SetTextMask(mask.data(), 4, 4, 0x00FFFFFF);
  auto frame = Frame(4, 4, 30);
  o.Transform(frame.data(), frame.size());
  EXPECT_EQ(frame, Frame(4, 4, 255));
}

TEST(OverlayTransform, SetterStorageRules) {
  Overlay o;
  EXPECT_EQ(o.SetPhotoFrame(nullptr, 0, 0), 1);  // nothing held: nothing happens
  EXPECT_EQ(o.picture(), nullptr);

  auto pic = Picture(8, 6, 1, 2, 3, 255);
  o.SetPhotoFrame(pic.data(), 8, 6);
  const BYTE* held = o.picture();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(o.videoWidth(), 8);
  EXPECT_EQ(o.videoHeight(), 6);
  pic[0] = 99;
  o.SetPhotoFrame(pic.data(), 8, 6);  // same size: the buffer is reused, the bytes copied
  EXPECT_EQ(o.picture(), held);
  EXPECT_EQ(o.picture()[0], 99);

  const auto other = Picture(4, 2, 5, 5, 5, 255);
  o.SetPhotoFrame(other.data(), 4, 2);  // a new size becomes the video size
  EXPECT_EQ(o.videoWidth(), 4);
  EXPECT_EQ(o.videoHeight(), 2);

  std::vector<BYTE> copy(4 * 2 * 4, 0);
  int w = 0, h = 0;
  o.GetPhotoFrame(copy.data(), &w, &h);
  EXPECT_EQ(copy, other);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);

  o.SetPhotoFrame(nullptr, 0, 0);  // removes the picture, keeps the size
  EXPECT_EQ(o.picture(), nullptr);
  EXPECT_EQ(o.videoWidth(), 4);

  // A null mask keeps the colour; the next mask sets it again.
  const std::vector<BYTE> mask(6, 1);
  o.SetTextMask(mask.data(), 3, 2, 0x000000FF);
  EXPECT_EQ(o.textColor(), 0x00FF0000u);  // bytes B=0, G=0, R=255
  o.SetTextMask(nullptr, 0, 0, 0);
  EXPECT_EQ(o.mask(), nullptr);
  EXPECT_EQ(o.textColor(), 0x00FF0000u);
  o.SetTextMask(mask.data(), 3, 2, 0x00123456);
  EXPECT_EQ(o.textColor(), 0x00563412u);
}

TEST(OverlayTransform, NeverLeavesTheSampleOrThePicture) {
  Overlay o;
  const auto pic = Picture(8, 8, 200, 200, 200, 255);
  o.SetPhotoFrame(pic.data(), 8, 8);
  const std::vector<BYTE> mask(8 * 8, 1);
  o.SetTextMask(mask.data(), 8, 8, 0);

  // A sample shorter than the frame is delivered as it came.
  auto shortFrame = Frame(8, 7, 1);
  EXPECT_EQ(o.Transform(shortFrame.data(), shortFrame.size()), S_OK);
  EXPECT_EQ(shortFrame, Frame(8, 7, 1));

  // After a size change the old picture is not walked with the new size, and
  // a picture of the new size given later is not copied into the old buffer.
  o.SetVideoSize(16, 16);
  auto frame = Frame(16, 16, 1);
  o.Transform(frame.data(), frame.size());
  for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ(frame[i * 3], 1) << i;  // bottom rows: no picture, no text
  const auto bigger = Picture(16, 16, 50, 50, 50, 255);
  o.SetPhotoFrame(bigger.data(), 16, 16);
  o.Transform(frame.data(), frame.size());
  EXPECT_EQ(frame[0], 50);
}

}  // namespace
