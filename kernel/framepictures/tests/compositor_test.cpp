// The compositor against a plain per-pixel rendering of its rules, and the
// cases where the order of placements and the shared counters show.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/framepictures/internal/compositor.h"
#include "platform/testsupport/cputier.h"

namespace {

namespace fp = zel::framepictures;
using Frame = std::vector<std::uint8_t>;

// mt19937's sequence is fixed by the C++ standard, so a seed gives the same bytes on every run and
// a failing case can be repeated.
Frame RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Frame f(n);
  for (auto& b : f) b = static_cast<std::uint8_t>(rng());
  return f;
}
Frame RandomFrame(int width, unsigned seed) {
  // Any width but 640 and 320 gets a token 8 rows: 800 gives 800 x 8 x 2 = 12800 bytes. That is
  // enough because Compose must return before it touches such a frame.
  const int height = width == 640 ? 480 : width == 320 ? 240 : 8;
  return RandomBytes(static_cast<std::size_t>(width) * height * 2, seed);
}

// --- The rules, one pixel at a time -------------------------------------

struct RefState {
  // Never reduced, unlike AnimationState::frame, so comparisons take it modulo kAnimationCycle
  // first.
  long long frame = 0;  // an endless counter
  int tick = 0;
};

void RefSticker(const std::uint8_t* pic, int w, int h, std::uint8_t* frame, int width, int x, int y) {
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) {
      const std::uint8_t* p = pic + 2 * (static_cast<std::size_t>(r) * w + i);
      // p[3] is the chroma byte of the next pixel, so a pixel with key luma and key chroma is
      // still drawn when its right neighbour's chroma is not 0x80. At the end of a row the
      // neighbour is the first pixel of the next stored row.
      if (p[0] == 0xFF && p[1] == 0x80 && p[3] == 0x80) continue;
      std::uint8_t* f = frame + 2 * (static_cast<std::size_t>(y + h - 1 - r) * width + x + i);
      f[0] = p[0];
      f[1] = p[1];
    }
}

void RefOverlay(const std::uint8_t* o, std::uint8_t* frame, int pixels) {
  for (int i = 0; i < pixels; ++i)
    if (o[3 * i + 2] == 0xFF) {
      frame[2 * i] = o[3 * i];
      frame[2 * i + 1] = o[3 * i + 1];
    }
}

void RefCompose(RefState& s, unsigned command, std::uint8_t* frame, int width) {
  if ((width != 640 && width != 320) || command < 3 || command > 36 || command == 10) return;
  if (command >= 22) {
    const std::size_t k = command - 22;
    // The sizes are 320 x 240 x 3 and 640 x 480 x 3, the small version first. Command 24 at width
    // 640 has k = 2 and starts at 2 x 1152000 + 230400 = 2534400. This branch returns before the
    // counters, so overlays never advance the animation.
    const std::uint8_t* o = fp::OverlayBlock() + k * (230400 + 921600) + (width == 640 ? 230400 : 0);
    RefOverlay(o, frame, width == 640 ? 640 * 480 : 320 * 240);
    return;
  }
  for (const fp::StickerCommand& c : fp::kStickerCommands) {
    if (c.command != command) continue;
    const fp::StickerSetInfo& info = fp::kStickerSets[c.set];
    for (int i = 0; i < c.count; ++i) {
      // The picture is chosen before the counters step, so a step shows only from the next
      // placement on. With delay 5 the ticks 0 to 5 each show the same picture, six placements in
      // all, and the sixth moves the frame on.
      const int picture = static_cast<int>(s.frame % info.pictures);
      if (s.tick < info.delay) {
        ++s.tick;
      } else {
        ++s.frame;
        s.tick = 0;
      }
      const std::uint8_t* pic = fp::StickerBlock() + fp::StickerSetOffset(c.set) + fp::AlignedPictureBytes(info) * picture;
      const fp::Placement at = width == 640 ? c.large[i] : c.small[i];
      RefSticker(pic, info.width, info.height, frame, width, at.x, at.y);
    }
  }
}

// --- Tests ----------------------------------------------------------------

// The pixel passes on every tier: each tier's own kernels (and, in the plain
// tier, the plain loops alone) against the per-pixel rules, byte for byte.
class OnTier : public ::testing::TestWithParam<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, OnTier, ZEL_CPU_TIERS, zel::test::TierName);

TEST_P(OnTier, ComposeMatchesThePerPixelRulesForEveryCommandAndWidth) {
  ZEL_USE_CPU_TIER(GetParam());
  // The range takes in the commands below 3, the gap at 10 and the ones past 36, which must change
  // nothing.
  for (unsigned command = 0; command <= 40; ++command)
    for (const int width : {640, 320, 800}) {
      SCOPED_TRACE("command " + std::to_string(command) + " width " + std::to_string(width));
      // Starting away from zero tells a carried state from a reset one. For command 7 (delay 8)
      // the three calls make 18 placements: seven of picture 7, nine of picture 8 and two of
      // picture 9, ending at frame 9, tick 2.
      fp::AnimationState state{7, 2};
      RefState ref{7, 2};
      Frame ours = RandomFrame(width, command), expected = ours;
      // The frames are not refreshed between calls, so each call draws over the result of the one
      // before.
      for (int call = 0; call < 3; ++call) {
        fp::Compose(state, command, ours.data(), width);
        RefCompose(ref, command, expected.data(), width);
        ASSERT_EQ(ours, expected) << "call " << call;
        ASSERT_EQ(state.frame, ref.frame % fp::kAnimationCycle);
        ASSERT_EQ(state.tick, ref.tick);
      }
    }
}

TEST(Compose, CommandSevenShowsPictureZeroSixTimesThenWrapsInTheSecondCall) {
  const auto& stars = fp::kStickerAnimations[4];
  const fp::StickerCommand& seven = fp::kStickerCommands[4];
  ASSERT_EQ(seven.command, 7u);
  fp::AnimationState state;
  Frame frame = RandomFrame(640, 1), expected = frame;
  fp::Compose(state, 7, frame.data(), 640);
  // Set 4 has delay 8, so the six placements of the first call take ticks 0 to 5 and all show
  // picture 0.
  for (int i = 0; i < 6; ++i) RefSticker(stars.pictures[0], 100, 120, expected.data(), 640, seven.large[i].x, seven.large[i].y);
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(state.frame, 0);
  EXPECT_EQ(state.tick, 6);

  frame = RandomFrame(640, 2);
  expected = frame;
  fp::Compose(state, 7, frame.data(), 640);
  // The second call starts at tick 6: ticks 6, 7 and 8 still show picture 0, the third of them
  // moves the frame to 1, and the last three placements show picture 1, leaving tick 3.
  for (int i = 0; i < 6; ++i)
    RefSticker(stars.pictures[i < 3 ? 0 : 1], 100, 120, expected.data(), 640, seven.large[i].x, seven.large[i].y);
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(state.frame, 1);
  EXPECT_EQ(state.tick, 3);
  // If the two pictures were equal, the frame comparison above could not tell which one was drawn.
  EXPECT_NE(std::memcmp(stars.pictures[0], stars.pictures[1], 100 * 120 * 2), 0) << "the two pictures differ";
}

TEST(Compose, CommandTwelveOnTheLargeFrameDrawsOnlyTheUpperLeftStrip) {
  fp::AnimationState state;
  const Frame before = RandomFrame(640, 3);
  Frame frame = before;
  // Command 12 places its 72 x 240 picture at (0, 0) on both frame sizes, so on 480 lines it
  // reaches only halfway down.
  fp::Compose(state, 12, frame.data(), 640);
  int changed = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * 640 + x) * 2;
      const bool differs = frame[at] != before[at] || frame[at + 1] != before[at + 1];
      if (y >= 240 || x >= 72) {
        ASSERT_FALSE(differs) << x << "," << y;
      }
      changed += differs;
    }
  // A drawn pixel that happens to equal the random background is not counted, so the bound sits
  // well below the strip's 72 x 240 = 17280 pixels.
  EXPECT_GT(changed, 1000);
}

TEST(Compose, CommandTwentyTwoOnTheSmallFrameUsesTheSmallOverlayAndKeepsTheWindow) {
  fp::AnimationState state{5, 1};
  const Frame before = RandomFrame(320, 4);
  Frame frame = before;
  fp::Compose(state, 22, frame.data(), 320);
  const std::uint8_t* overlay = fp::OverlayBlock();  // overlay 0, its 320 x 240 version first
  int kept = 0, covered = 0;
  for (std::size_t i = 0; i < 320 * 240; ++i) {
    const std::uint8_t* o = overlay + 3 * i;
    if (o[2] == 0xFF) {
      ASSERT_EQ(frame[2 * i], o[0]);
      ASSERT_EQ(frame[2 * i + 1], o[1]);
      ++covered;
    } else {
      ASSERT_EQ(frame[2 * i], before[2 * i]);
      ASSERT_EQ(frame[2 * i + 1], before[2 * i + 1]);
      ++kept;
    }
  }
  // Both bounds together rule out an overlay that is all clear or all opaque, with which one
  // branch of the loop would check little or nothing.
  EXPECT_GT(kept, 10000);
  EXPECT_GT(covered, 10000);
  EXPECT_EQ(state.frame, 5);
  EXPECT_EQ(state.tick, 1);
}

TEST(Compose, UnknownWidthOrCommandLeavesFrameAndCountersAlone) {
  struct Case {
    int width;
    unsigned command;
  };
  const Case cases[] = {{800, 7}, {640, 0}, {640, 1}, {640, 2}, {640, 10}, {640, 37}, {320, 0xFFFFFFFFu},
                        {0, 22},  {-640, 3}, {480, 7}, {320, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " / " + std::to_string(c.command));
    // With both counters nonzero, a step and a reset to zero would each be noticed.
    fp::AnimationState state{11, 3};
    const Frame before = RandomFrame(640, 5);  // large enough for any width named
    Frame frame = before;
    fp::Compose(state, c.command, frame.data(), c.width);
    EXPECT_EQ(frame, before);
    EXPECT_EQ(state.frame, 11);
    EXPECT_EQ(state.tick, 3);
  }
}

TEST(StickerPixels, KeyTestReadsTheByteThreePlacesOn) {
  // Y 255, U 128, Y 200, V 128, then a neutral byte for the last look-ahead.
  const std::uint8_t picture[16] = {255, 128, 200, 128, 128, 128};
  std::uint8_t frame[4] = {10, 20, 30, 40};
  fp::DrawStickerPicture(picture, 2, 1, frame, 2, 0, 0);
  // Pixel 0 has luma 255, chroma 128 and 128 three bytes on, so it is key and the frame keeps 10,
  // 20. Pixel 1 has luma 200, so it is drawn.
  const std::uint8_t expected[4] = {10, 20, 200, 128};
  EXPECT_EQ(0, std::memcmp(frame, expected, 4));
}

TEST_P(OnTier, StickerPixelsMatchTheRuleOnRandomPicturesAndPlaces) {
  ZEL_USE_CPU_TIER(GetParam());
  std::mt19937 rng(6);
  for (int round = 0; round < 400; ++round) {
    // Now and then taller than the 64 rows the widest path takes per call.
    const int w = 1 + static_cast<int>(rng() % 80), h = 1 + static_cast<int>(rng() % (round % 8 == 0 ? 150 : 6));
    // The frame may be up to 8 pixels wider and 2 rows taller than the picture, so a write outside
    // the picture's rectangle shows up in the comparison.
    const int width = w + 2 * static_cast<int>(rng() % 5), height = h + static_cast<int>(rng() % 3);
    const int x = static_cast<int>(rng() % (width - w + 1)), y = static_cast<int>(rng() % (height - h + 1));
    // Pixels drawn from a few values so keys and near-keys are frequent.
    const std::uint8_t values[] = {255, 128, 0, 200};
    // The 16 spare bytes hold the look-ahead of the last pixel. They are filled at random too, so
    // that pixel's key test can go either way.
    Frame picture(static_cast<std::size_t>(w) * h * 2 + 16);
    for (auto& b : picture) b = values[rng() % 4];
    // Every other round: mostly clear rows, walked by their drawn spans.
    const bool bySpans = round % 2 == 1;
    if (bySpans)
      for (int r = 0; r < h; ++r)
        for (int i = 0; i < w; ++i)
          if (rng() % 8) std::memcpy(&picture[(static_cast<std::size_t>(r) * w + i) * 2], "\xff\x80", 2);
    // Spans must come from the finished picture, since clearing one pixel can also change whether
    // its left neighbour is key.
    std::vector<fp::RowSpan> spans(h);
    fp::FindRowSpans(picture.data(), w, h, spans.data());
    Frame frame = RandomBytes(static_cast<std::size_t>(width) * height * 2, round), expected = frame;
    fp::DrawStickerPicture(picture.data(), w, h, frame.data(), width, x, y, bySpans ? spans.data() : nullptr);
    RefSticker(picture.data(), w, h, expected.data(), width, x, y);
    ASSERT_EQ(frame, expected) << w << "x" << h << " at " << x << "," << y << " in " << width
                               << (bySpans ? " by spans" : "");
  }
}

TEST(StickerPixels, RowSpansHoldEveryDrawnPixel) {
  // Key pixels are Y 255 U 128 / Y 255 V 128; the last pixel's key test looks
  // into the next row. Rows of 4 pixels, 'k' key, 'd' drawn.
  struct Case {
    const char* row;
    int begin, end;
  };
  // A span runs from the first drawn pixel to one past the last and may hold key pixels between:
  // "kdkd" gives [1, 4) with pixel 2 key. An empty row answers begin = end = w, here 4.
  const Case cases[] = {{"kkkk", 4, 4}, {"dkkk", 0, 1}, {"kkkd", 3, 4}, {"kdkd", 1, 4}, {"dddd", 0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // Chroma is 128 throughout, so luma alone decides which pixels are key and a 'd' does not
    // affect its neighbour.
    Frame picture(4 * 2 * 2 + 16, 128);  // the row, then a key row the last pixel's test reads
    for (int i = 0; i < 8; ++i) picture[2 * i] = 255;
    for (int i = 0; i < 4; ++i)
      if (c.row[i] == 'd') picture[2 * i] = 16;
    fp::RowSpan span{};
    fp::FindRowSpans(picture.data(), 4, 1, &span);
    EXPECT_EQ(span.begin, c.begin);
    EXPECT_EQ(span.end, c.end);
  }
}

TEST_P(OnTier, OverlayPixelsMatchTheRuleOnRandomMasks) {
  ZEL_USE_CPU_TIER(GetParam());
  std::mt19937 rng(7);
  // The counts sit on and around the 16- and 32-pixel steps; 33, for example, leaves one pixel to
  // the plain loop after the vector kernel.
  for (const int pixels : {1, 15, 16, 17, 31, 32, 33, 65, 100, 320 * 240}) {
    // Random picture bytes can themselves be 0xFF, which must not count as opaque. The mask runs
    // are 20 pixels long, out of step with the vector groups, and 0xFE has to be treated as clear.
    Frame overlay = RandomBytes(static_cast<std::size_t>(pixels) * 3, pixels);
    // Runs of opaque and clear pixels, with stray values between.
    for (int i = 0; i < pixels; ++i) overlay[3 * i + 2] = (i / 20) % 3 == 0 ? 0xFF : (i / 20) % 3 == 1 ? 0 : (rng() % 2 ? 0xFF : 0xFE);
    Frame frame = RandomBytes(static_cast<std::size_t>(pixels) * 2, pixels + 1), expected = frame;
    fp::DrawOverlayPicture(overlay.data(), frame.data(), pixels);
    RefOverlay(overlay.data(), expected.data(), pixels);
    ASSERT_EQ(frame, expected) << pixels;
  }
}

TEST(Animation, CounterWrapsWhereEveryPictureCountDivides) {
  for (const auto& set : fp::kStickerAnimations) {
    SCOPED_TRACE(set.count);
    // Every picture count divides 163800, so frame 163799 selects the last picture: with 25
    // pictures, 163799 % 25 = 24. The tick already at the delay makes this placement step the
    // frame, which wraps to 0.
    fp::AnimationState state{fp::kAnimationCycle - 1, set.delay};
    EXPECT_EQ(fp::TakePicture(state, set), set.count - 1);  // as an endless counter would pick
    EXPECT_EQ(state.frame, 0);
    EXPECT_EQ(state.tick, 0);
    EXPECT_EQ(fp::TakePicture(state, set), 0);
    for (int i = set.count; i < fp::kMaxPictures; ++i) EXPECT_EQ(set.pictures[i], nullptr);
  }
}

TEST(Animation, PictureStaysInRangeFromAnyCounterValue) {
  const auto& set = fp::kStickerAnimations[17];
  // Incrementing INT32_MAX would overflow, and in C++ the remainder of a negative number is not
  // positive (-1 % 26 is -1), which would index before the picture table.
  for (const std::int32_t start : {INT32_MAX, INT32_MIN, -1, fp::kAnimationCycle, fp::kAnimationCycle + 5}) {
    SCOPED_TRACE(start);
    fp::AnimationState state{start, set.delay};
    // The tick starts at the delay, so the first call steps the frame at once, and 18 calls at
    // delay 5 step it three times.
    for (int i = 0; i < 3 * (set.delay + 1); ++i) {
      const int picture = fp::TakePicture(state, set);
      ASSERT_GE(picture, 0);
      ASSERT_LT(picture, set.count);
      ASSERT_GE(state.frame, 0);
      ASSERT_LT(state.frame, fp::kAnimationCycle);
    }
  }
}

TEST(Animation, EachPictureStaysForDelayPlusOnePlacements) {
  const auto& blossoms = fp::kStickerAnimations[10];  // delay 10
  fp::AnimationState state;
  std::vector<int> shown;
  for (int i = 0; i < 3 * 11; ++i) shown.push_back(fp::TakePicture(state, blossoms));
  // Placements 0 to 10 show picture 0, 11 to 21 picture 1 and 22 to 32 picture 2.
  for (int i = 0; i < 33; ++i) EXPECT_EQ(shown[i], i / 11);
}

}  // namespace
