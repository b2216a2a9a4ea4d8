/*
 * Checks the YUY2 scaler at two levels: the entries of its horizontal tables, and the bytes
 * ScaleFrame writes from them. Literal rows pin the start of each table, and rules on ranges,
 * weights and chroma kind cover the rest. The pixel tests take entries from FindScaleMap as given
 * and recompute copies and blends from them, so they test the arithmetic, not the tables. Vertical
 * scaling, which repeats or skips whole lines, is checked with lines whose luma is their own
 * number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <random>
#include <vector>

#include "kernel/facetracker/facetracker.h"
#include "kernel/facetracker/scaleframe.h"
#include "platform/kernel/pool.h"
#include "platform/testsupport/cputier.h"

namespace {

using zel::facetracker::FindScaleMap;
using zel::facetracker::ScaleEntry;
using zel::facetracker::ScaleFrame;

using Row = std::array<int, 6>;
// One width pair with its entries for output pixels 0 to 5, in AsRow's field order. The first four
// numbers are byte offsets into a source line, the last two percentages. At 640 -> 800 output
// pixel 1 lies at source position 0.8, so {0, 2, 1, 3, 20, 80} makes its luma from 20% of byte 0
// and 80% of byte 2.
struct Telling {
  int src, dst;
  Row rows[6];
};
// The telling rows each table must reproduce.
const Telling kTelling[] = {
    {640, 800, {{0, 0, 1, 0, 0, 0}, {0, 2, 1, 3, 20, 80}, {2, 4, 1, 5, 40, 60}, {4, 6, 3, 7, 60, 40}, {6, 8, 5, 9, 80, 20}, {10, 0, 11, 0, 0, 0}}},
    {640, 1280, {{0, 0, 1, 0, 0, 0}, {0, 2, 1, 3, 50, 50}, {4, 0, 5, 0, 0, 0}, {2, 4, 3, 7, 50, 50}, {4, 0, 5, 0, 0, 0}, {4, 6, 3, 7, 50, 50}}},
    {640, 2560, {{0, 0, 1, 0, 0, 0}, {0, 2, 1, 3, 75, 25}, {0, 2, 1, 5, 50, 50}, {0, 2, 1, 3, 25, 75}, {4, 0, 5, 0, 0, 0}, {2, 4, 3, 7, 75, 25}}},
    {640, 160, {{0, 0, 1, 0, 0, 0}, {10, 0, 11, 0, 0, 0}, {16, 0, 17, 0, 0, 0}, {26, 0, 27, 0, 0, 0}, {32, 0, 33, 0, 0, 0}, {42, 0, 43, 0, 0, 0}}},
    {640, 176, {{0, 0, 1, 0, 0, 0}, {6, 8, 7, 11, 37, 63}, {14, 16, 13, 17, 73, 27}, {20, 22, 19, 23, 10, 90}, {28, 30, 29, 33, 46, 54}, {36, 38, 35, 39, 82, 18}}},
    {352, 160, {{0, 0, 1, 0, 0, 0}, {4, 6, 3, 7, 80, 20}, {8, 10, 9, 13, 60, 40}, {12, 14, 11, 15, 40, 60}, {16, 18, 17, 21, 20, 80}, {22, 0, 23, 0, 0, 0}}},
    {352, 176, {{0, 0, 1, 0, 0, 0}, {6, 0, 7, 0, 0, 0}, {8, 0, 9, 0, 0, 0}, {14, 0, 15, 0, 0, 0}, {16, 0, 17, 0, 0, 0}, {22, 0, 23, 0, 0, 0}}},
    {352, 640, {{0, 0, 1, 0, 0, 0}, {0, 2, 1, 3, 50, 50}, {4, 0, 5, 0, 0, 0}, {2, 4, 3, 7, 50, 50}, {4, 0, 5, 0, 0, 0}, {4, 6, 3, 7, 50, 50}}},
};

Row AsRow(const ScaleEntry& e) { return {e.lumaA, e.lumaB, e.chromaA, e.chromaB, e.weightA, e.weightB}; }

TEST(ScaleTables, ReproduceTheTellingRowsAndKeepTheirRules) {
  for (const auto& t : kTelling) {
    SCOPED_TRACE(testing::Message() << t.src << " -> " << t.dst);
    const auto* map = FindScaleMap(t.src, t.dst);
    ASSERT_NE(map, nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(AsRow(map->entries[k]), t.rows[k]) << "k = " << k;
    // The last output pixel copies the last source pixel: bytes 1278 and 1279 of a 640-pixel line.
    EXPECT_EQ(AsRow(map->entries[t.dst - 1]), (Row{2 * t.src - 2, 0, 2 * t.src - 1, 0, 0, 0}));
    for (int k = 0; k < t.dst; ++k) {
      const ScaleEntry& e = map->entries[k];
      SCOPED_TRACE(testing::Message() << "k = " << k);
      ASSERT_TRUE(e.lumaA >= 0 && e.lumaA < 2 * t.src && e.lumaA % 2 == 0);
      ASSERT_TRUE(e.chromaA >= 0 && e.chromaA < 2 * t.src && e.chromaA % 2 == 1);
      // A zero weightB marks a copy. Its weightA is zero too, not 100, so code that blends without
      // testing weightB first would write 0.
      if (e.weightB == 0) {
        EXPECT_EQ(e.weightA, 0);
        // A copy keeps the chroma byte that belongs to its own pixel.
        EXPECT_EQ(e.chromaA, e.lumaA + 1);
        // Two neighbouring pixels share a U at byte 1 and a V at byte 3 of their four bytes, so an
        // odd output pixel needs an offset of 3 modulo 4. At 640 -> 160 output pixel 1 lies at
        // source pixel 4 but copies pixel 5, whose byte 11 is a V. The last entry is exempt
        // because it takes the last source pixel whatever its parity.
        if (k != t.dst - 1) {
          EXPECT_EQ((e.chromaA % 4 == 3), (k % 2 == 1));
        }
      } else {
        EXPECT_EQ(e.weightA + e.weightB, 100);
        EXPECT_EQ(e.lumaB, e.lumaA + 2);
        ASSERT_TRUE(e.chromaB > 0 && e.chromaB < 2 * t.src && e.chromaB % 2 == 1);
        // Only chromaB is held to this: output pixel 1 at 640 -> 800 is odd, yet its chromaA is
        // byte 1, as no V lies to its left.
        EXPECT_EQ((e.chromaB % 4 == 3), (k % 2 == 1)) << "chroma of the kind the pixel needs";
      }
    }
  }
  // One-point drift from pixel 23 on in the 640 -> 800 table.
  const auto* map = FindScaleMap(640, 800);
  EXPECT_EQ(AsRow(map->entries[22]), (Row{34, 36, 33, 37, 40, 60}));
  // Exactly, 23 * 0.8 = 18.4 would give 40; the position summed in floats ends just below that and
  // truncates to 39.
  EXPECT_EQ(map->entries[23].weightB, 39);
  // Pixel 25 would fall exactly on source pixel 20, a copy, but the sum stays just under 20 and
  // gives a 1/99 blend.
  EXPECT_EQ(map->entries[25].weightA, 1);
  EXPECT_EQ(map->entries[25].weightB, 99);
}

std::vector<unsigned char> LinesOfTheirIndex(int w, int h) {
  // Luma = line number, chroma bytes count up within the line.
  std::vector<unsigned char> f(static_cast<std::size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 2 * w; ++i)
      f[static_cast<std::size_t>(y) * 2 * w + i] = static_cast<unsigned char>(i % 2 == 0 ? y : (i / 2) % 251);
  return f;
}

TEST(ScaleFrame, RepeatsSourceLinesByTheAccumulator) {
  struct Case {
    int sw, sh, dw, dh;
    // Source line expected at each of the first output lines, read from the luma of output pixel
    // 0, which is a plain copy.
    std::vector<int> firstLines;
  };
  const Case cases[] = {
      {640, 480, 1280, 960, {0, 0, 1, 1, 2, 2, 3, 3}},
      {640, 480, 800, 600, {0, 0, 1, 2, 3, 3, 4, 5, 6, 7}},
      // Fewer output lines: output line k shows source line (k * step) >> 7.
      {640, 480, 160, 120, {0, 4, 8, 12, 16}},
      {352, 288, 176, 144, {0, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const auto src = LinesOfTheirIndex(c.sw, c.sh);
    std::vector<unsigned char> dst(static_cast<std::size_t>(c.dw) * c.dh * 2, 0xEE);
    ScaleFrame(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh);
    for (std::size_t k = 0; k < c.firstLines.size(); ++k)
      EXPECT_EQ(dst[k * 2 * c.dw], c.firstLines[k]) << "output line " << k;
    const long long step = c.sh * 128LL / c.dh;
    // Byte 4 is the luma of output pixel 2. Blending within a line of equal luma leaves it
    // unchanged, so it still names the source line, modulo 256 as stored.
    for (int k = 0; k < c.dh; ++k) ASSERT_EQ(dst[static_cast<std::size_t>(k) * 2 * c.dw + 4], ((k * step) >> 7) & 0xFF);
  }
}

TEST(ScaleFrame, BlendsByPercentAndCopiesWithoutWeights) {
  std::mt19937 rng(7);
  std::vector<unsigned char> src(640 * 2 * 4);
  for (auto& b : src) b = static_cast<unsigned char>(rng());
  std::vector<unsigned char> dst(1280 * 2 * 8);
  ScaleFrame(src.data(), dst.data(), 640, 4, 1280, 8);
  // Output pixel 1: the 50/50 mean of source pixels 0 and 1, and of bytes 1 and 3.
  EXPECT_EQ(dst[2], (src[0] * 50 + src[2] * 50) / 100);
  EXPECT_EQ(dst[3], (src[1] * 50 + src[3] * 50) / 100);
  EXPECT_EQ(std::vector<unsigned char>(dst.begin(), dst.begin() + 2560),
            std::vector<unsigned char>(dst.begin() + 2560, dst.begin() + 5120));

  std::vector<unsigned char> narrow(176 * 2 * 2);
  std::vector<unsigned char> src352(352 * 2 * 2);
  for (auto& b : src352) b = static_cast<unsigned char>(rng());
  ScaleFrame(src352.data(), narrow.data(), 352, 2, 176, 2);
  const auto* map = FindScaleMap(352, 176);
  for (int k = 0; k < 176; ++k) {
    EXPECT_EQ(map->entries[k].weightB, 0);
    EXPECT_EQ(narrow[2 * k], src352[map->entries[k].lumaA]);
    EXPECT_EQ(narrow[2 * k + 1], src352[map->entries[k].chromaA]);
  }
  // Every weighted byte against the formula, for a drifting table.
  std::vector<unsigned char> out800(800 * 2);
  // With one line in and one out, only the first 1280 bytes of src matter, so entry offsets index
  // src directly.
  ScaleFrame(src.data(), out800.data(), 640, 1, 800, 1);
  const auto* m800 = FindScaleMap(640, 800);
  for (int k = 0; k < 800; ++k) {
    const ScaleEntry& e = m800->entries[k];
    const int luma = e.weightB ? (e.weightA * src[e.lumaA] + e.weightB * src[e.lumaB]) / 100 : src[e.lumaA];
    const int chroma = e.weightB ? (e.weightA * src[e.chromaA] + e.weightB * src[e.chromaB]) / 100 : src[e.chromaA];
    ASSERT_EQ(out800[2 * k], luma) << k;
    ASSERT_EQ(out800[2 * k + 1], chroma) << k;
  }
}

// Every table on every tier: each output byte is the percentage blend of its
// entry's two source bytes (or the copy of one), on lines of random bytes, of
// 255s (the largest sums) and of 0/255 stripes.
class ScaleOnTier : public testing::TestWithParam<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, ScaleOnTier, ZEL_CPU_TIERS, zel::test::TierName);

TEST_P(ScaleOnTier, EveryTableGivesTheBlendsOfItsEntries) {
  ZEL_USE_CPU_TIER(GetParam());
  const std::pair<int, int> pairs[] = {{640, 160}, {640, 176}, {640, 800}, {640, 1280},
                                       {640, 2560}, {352, 160}, {352, 176}, {352, 640}};
  // A table added to the scaler fails here until its width pair is listed above.
  ASSERT_EQ(static_cast<std::size_t>(zel::facetracker::kScaleMapCount), std::size(pairs));
  std::mt19937 rng(3);
  // Equal input and output heights make the step 128, so output line l comes from source line l.
  constexpr int kLines = 4;
  for (const auto& [sw, dw] : pairs) {
    SCOPED_TRACE(testing::Message() << sw << " -> " << dw);
    const auto* map = FindScaleMap(sw, dw);
    ASSERT_NE(map, nullptr);
    const std::size_t in = static_cast<std::size_t>(sw) * 2, out = static_cast<std::size_t>(dw) * 2;
    std::vector<unsigned char> src(in * kLines);
    for (std::size_t i = 0; i < in; ++i) {
      src[i] = static_cast<unsigned char>(rng());
      src[in + i] = 255;
      // Stripes three bytes wide run out of step with the two-byte pixels, so luma bytes 0 and 2
      // are equal while 2 and 4 differ.
      src[2 * in + i] = (i / 3) % 2 ? 255 : 0;
      src[3 * in + i] = static_cast<unsigned char>(rng());
    }
    std::vector<unsigned char> dst(out * kLines, 0xEE);
    ScaleFrame(src.data(), dst.data(), sw, kLines, dw, kLines);
    for (int l = 0; l < kLines; ++l) {
      const unsigned char* s = src.data() + in * l;
      for (int k = 0; k < dw; ++k) {
        const ScaleEntry& e = map->entries[k];
        // The division truncates and comes after the sum, which reaches 25500 on the line of 255s
        // and must come back as 255.
        const int luma = e.weightB ? (e.weightA * s[e.lumaA] + e.weightB * s[e.lumaB]) / 100 : s[e.lumaA];
        const int chroma = e.weightB ? (e.weightA * s[e.chromaA] + e.weightB * s[e.chromaB]) / 100 : s[e.chromaA];
        ASSERT_EQ(dst[out * l + 2 * k], luma) << "line " << l << " pixel " << k;
        ASSERT_EQ(dst[out * l + 2 * k + 1], chroma) << "line " << l << " pixel " << k;
      }
    }
  }
}

TEST(ScaleFrame, LeavesDstAloneForUnsupportedPairsZeroHeightsOrNoMemory) {
  const std::vector<unsigned char> src(640 * 2 * 4, 50);
  struct Case {
    int sw, sh, dw, dh;
    bool failPool;
  };
  const Case cases[] = {{640, 4, 1024, 4, false}, {320, 4, 160, 4, false}, {640, 0, 800, 4, false},
                        {640, 4, 800, 0, false},  {640, 4, 800, 4, true}};
  for (const auto& c : cases) {
    // Sized for the widest case, 1024 pixels by 4 lines, so the check also sees writes beyond a
    // narrower output.
    std::vector<unsigned char> dst(1024 * 2 * 4, 0xEE);
    if (c.failPool) zel::pool::FailNext(1);
    ScaleFrame(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh);
    // Cleared in each round so that a forced failure left unused cannot reach a later case.
    zel::pool::ClearFailures();
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](unsigned char b) { return b == 0xEE; }));
  }
  EXPECT_EQ(zel::pool::Usage(PoolTag("Wdm ")).liveBlocks, 0u);
}

TEST(ScaleFrame, IsCommandTenOfTheYuy2Entry) {
  const auto src = LinesOfTheirIndex(640, 480);
  std::vector<unsigned char> viaEntry(800 * 600 * 2), direct(800 * 600 * 2);
  // The entry takes height before width for both frames, while ScaleFrame takes width first.
  FaceTracker(const_cast<unsigned char*>(src.data()), viaEntry.data(), 480, 640, 600, 800, 10);
  ScaleFrame(src.data(), direct.data(), 640, 480, 800, 600);
  EXPECT_EQ(viaEntry, direct);
}

}  // namespace
