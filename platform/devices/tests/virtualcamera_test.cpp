/*
 * Checks the virtual camera's picture in two stages. The Scene tests render raw BGR frames and
 * look at hue, motion, loop closure and row padding; the MjpegFrames tests take the encoded loop
 * from MjpegLoop::Get and run it through DecodeDll and through libjpeg-turbo. Both stages use
 * FaceCentre to know where skin must appear, and HueOf to judge colour without regard to
 * brightness. Encoded loops are cached for the whole process, so tests that ask for the same size
 * share one.
 */
#include "platform/devices/virtualcamera.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "kernel/decoder/streamdecoder.h"

namespace {

using zel::media::FaceCentre;
using zel::media::kSceneLoopFrames;
using zel::media::MjpegLoop;
using zel::media::RenderScene;
using zel::media::ScenePoint;

struct Size {
  int width, height;
};
const Size kSizes[] = {{640, 480}, {320, 240}, {1280, 720}, {176, 144}};

// Hue on OpenCV's 8-bit scale (0..180) and saturation 0..255, as the face
// tracker sees a pixel.
struct HueSat {
  double hue, sat;
};
// The largest channel picks the sector of the colour circle, and halving the degrees gives the
// 0..180 scale. The blue stripe (b 180, g 120, r 60) gives 240 + 60 * (60 - 120) / 120 = 210, so
// hue 105, and saturation 255 * 120 / 180 = 170. Scaling all three channels alike changes neither
// result, apart from rounding.
HueSat HueOf(const std::uint8_t* bgr) {
  const double b = bgr[0], g = bgr[1], r = bgr[2];
  const double mx = std::max({b, g, r}), mn = std::min({b, g, r});
  // Greys and black have no hue; leaving here also avoids dividing by zero below.
  if (mx == mn) return {0, 0};
  double h;
  if (mx == r)
    h = 60 * (g - b) / (mx - mn);
  else if (mx == g)
    h = 120 + 60 * (b - r) / (mx - mn);
  else
    h = 240 + 60 * (r - g) / (mx - mn);
  // Reds with more blue than green come out negative: b 50, g 40, r 100 gives -10, which becomes
  // 350 and is returned as 175.
  if (h < 0) h += 360;
  return {h / 2, 255 * (mx - mn) / mx};
}

// Holds only for packed rows of width * 3 bytes; a buffer with a wider stride needs its own
// arithmetic.
const std::uint8_t* Pixel(const std::vector<std::uint8_t>& bgr, int width, int x, int y) {
  return bgr.data() + (static_cast<std::size_t>(y) * width + x) * 3;
}

TEST(Scene, SameFrameTwiceIsIdentical) {
  EXPECT_EQ(RenderScene(7, 640, 480), RenderScene(7, 640, 480));
  EXPECT_NE(RenderScene(7, 640, 480), RenderScene(8, 640, 480));
}

TEST(Scene, UnsupportedSizesGiveNothing) {
  EXPECT_TRUE(RenderScene(0, 641, 480).empty());
  EXPECT_TRUE(RenderScene(0, 0, 480).empty());
  EXPECT_TRUE(RenderScene(0, 640, 5000).empty());
  EXPECT_EQ(MjpegLoop::Get(641, 480), nullptr);
}

TEST(Scene, FaceIsSkinAndBackgroundIsNot) {
  for (const Size s : kSizes) {
    for (int frame : {0, 11, 29, 44}) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " frame " << frame);
      const auto bgr = RenderScene(frame, s.width, s.height);
      const ScenePoint c = FaceCentre(frame, s.width, s.height);
      // The centre is plain skin because the features keep clear of it: at 640x480 the eyes sit 24
      // pixels above with a radius of about 9, and the mouth 48 below with a half-height of about
      // 8.
      const HueSat face = HueOf(Pixel(bgr, s.width, c.x, c.y));
      EXPECT_NEAR(face.hue, 17, 2);
      EXPECT_GT(face.sat, 80);
      // Corners and the sides beside the face are background: blue or teal.
      for (const ScenePoint p : {ScenePoint{2, 2}, ScenePoint{s.width - 3, s.height - 3},
                                 ScenePoint{s.width / 20, s.height / 2}, ScenePoint{s.width * 19 / 20, s.height / 2}}) {
        const HueSat back = HueOf(Pixel(bgr, s.width, p.x, p.y));
        // The range takes in both stripe colours, teal near 87 and blue at 105, with room for
        // rounding in the darkened rows at the top.
        EXPECT_GE(back.hue, 80) << p.x << "," << p.y;
        EXPECT_LE(back.hue, 110) << p.x << "," << p.y;
      }
    }
  }
}

TEST(Scene, FaceStartsInTheMiddle) {
  EXPECT_EQ(FaceCentre(0, 640, 480), (ScenePoint{320, 240}));
  EXPECT_EQ(FaceCentre(0, 320, 240), (ScenePoint{160, 120}));
}

TEST(Scene, LoopClosesWithoutAJump) {
  EXPECT_EQ(RenderScene(kSceneLoopFrames, 320, 240), RenderScene(0, 320, 240));
  // A negative frame number counts back from the end of the loop; a bare % would leave it
  // negative.
  EXPECT_EQ(RenderScene(-1, 320, 240), RenderScene(kSceneLoopFrames - 1, 320, 240));
  for (int i = 0; i < kSceneLoopFrames; ++i) {
    SCOPED_TRACE(i);
    // On the last pass i + 1 is the loop length, which wraps to frame 0, so the seam is held to
    // the same limit as the other steps. The path swings 40 pixels sideways and 20 vertically at
    // twice the rate, which gives both axes the same top speed.
    const ScenePoint a = FaceCentre(i, 640, 480), b = FaceCentre(i + 1, 640, 480);
    EXPECT_LE(std::abs(a.x - b.x), 5);
    EXPECT_LE(std::abs(a.y - b.y), 5);
  }
  // It moves: the path spans some of the picture.
  EXPECT_NE(FaceCentre(15, 640, 480), FaceCentre(0, 640, 480));
}

TEST(Scene, StrideLeavesPaddingAlone) {
  const int w = 64, h = 32;
  const std::size_t stride = w * 3 + 5;
  // The filler value shows up any write past the 192 picture bytes of a 197-byte row.
  std::vector<std::uint8_t> padded(stride * h, 0xEE);
  RenderScene(3, w, h, padded, stride);
  const auto packed = RenderScene(3, w, h);
  for (int y = 0; y < h; ++y) {
    EXPECT_TRUE(std::equal(packed.begin() + y * w * 3, packed.begin() + (y + 1) * w * 3, padded.begin() + y * stride));
    EXPECT_EQ(padded[y * stride + w * 3], 0xEE);
  }
}

// Markers of the frame's header: which start-of-frame it carries.
int StartOfFrameMarker(std::span<const std::uint8_t> jpeg) {
  // Starts after the two-byte start-of-image marker, which has no length field.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const int marker = jpeg[i + 1];
    // C4, C8 and CC lie in the start-of-frame range but mean other things: Huffman tables, a
    // reserved code and arithmetic conditioning.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return marker;
    // The big-endian length counts its own two bytes but not the marker's, hence the 2: a length
    // of 00 43 is 67, so the next marker is 69 bytes on.
    i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
  }
  return -1;
}

// DecodeDll needs DllInitialize first, so the suite does it once before its first test and unloads
// after its last.
class MjpegFrames : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(DllInitialize(nullptr), STATUS_SUCCESS); }
  static void TearDownTestSuite() { DllUnload(); }
};

TEST_F(MjpegFrames, DecodeDllTurnsEveryFrameIntoYuy2) {
  for (const Size s : {Size{640, 480}, Size{320, 240}, Size{1280, 720}}) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    const auto loop = MjpegLoop::Get(s.width, s.height);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->width(), s.width);
    EXPECT_EQ(loop->height(), s.height);
    ASSERT_EQ(loop->frameCount(), kSceneLoopFrames);
    // YUY2 takes two bytes a pixel: 614400 for 640x480. DecodeDll must report exactly this many.
    const ULONG bytes = static_cast<ULONG>(s.width * 2 * s.height);
    std::vector<unsigned char> yuy2(bytes);
    const int step = s.width == 640 ? 1 : 7;
    for (int i = 0; i < kSceneLoopFrames; i += step) {
      const auto frame = loop->Frame(i);
      ASSERT_EQ(DecodeDll(frame.data(), yuy2.data(), static_cast<ULONG>(frame.size()), bytes), bytes) << i;
    }
  }
}

TEST_F(MjpegFrames, LibjpegTurboReadsBaseline422) {
  const auto loop = MjpegLoop::Get(640, 480);
  ASSERT_NE(loop, nullptr);
  tjhandle tj = tjInitDecompress();
  for (int i = 0; i < kSceneLoopFrames; i += 13) {
    const auto frame = loop->Frame(i);
    int w = 0, h = 0, subsampling = -1, colourspace = -1;
    ASSERT_EQ(tjDecompressHeader3(tj, frame.data(), frame.size(), &w, &h, &subsampling, &colourspace), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(subsampling, TJSAMP_422);
    EXPECT_EQ(colourspace, TJCS_YCbCr);
    EXPECT_EQ(StartOfFrameMarker(frame), 0xC0);  // SOF0: baseline
    // The face is where the scene put it, in skin colour, after the round trip.
    std::vector<std::uint8_t> bgr(640 * 480 * 3);
    ASSERT_EQ(tjDecompress2(tj, frame.data(), frame.size(), bgr.data(), 640, 0, 480, TJPF_BGR, TJFLAG_ACCURATEDCT), 0);
    const ScenePoint c = FaceCentre(i, 640, 480);
    // One unit looser than the raw scene's test, as JPEG loss and chroma halved across the width
    // shift the colour slightly.
    EXPECT_NEAR(HueOf(Pixel(bgr, 640, c.x, c.y)).hue, 17, 3);
  }
  tjDestroy(tj);
}

TEST_F(MjpegFrames, LoopIsEncodedOncePerSize) {
  const auto a = MjpegLoop::Get(320, 240);
  const auto b = MjpegLoop::Get(320, 240);
  ASSERT_NE(a, nullptr);
  // Compares the pointers, not the pictures: the second call must return the very same loop.
  EXPECT_EQ(a, b);
  EXPECT_NE(MjpegLoop::Get(640, 480), a);
  // The endless stream wraps to the same stored frame.
  EXPECT_EQ(a->Frame(kSceneLoopFrames + 4).data(), a->Frame(4).data());
  EXPECT_NE(a->Frame(4).data(), a->Frame(5).data());
}

TEST_F(MjpegFrames, ConcurrentFirstUseSharesOneLoop) {
  std::shared_ptr<const MjpegLoop> got[4];
  std::vector<std::thread> threads;
  // No other test here asks for 96x64, so these threads can meet a loop not yet encoded. Each
  // writes its own element of got, which is read only after the joins.
  for (auto& g : got) threads.emplace_back([&g] { g = MjpegLoop::Get(96, 64); });
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

}  // namespace
