#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "kernel/facetracker/colorconvert.h"
#include "kernel/facetracker/facetracker.h"
#include "kernel/facetracker/windowsearch.h"
#include "platform/kernel/pool.h"
#include "platform/testsupport/cputier.h"

namespace {

using namespace zel::facetracker;

constexpr ULONG kTag = PoolTag("Wdm ");

// Each test starts from a freshly loaded library.
class FaceTrackerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DllInitialize(u""), STATUS_SUCCESS); }
  void TearDown() override {
    DllUnload();
    EXPECT_EQ(zel::pool::Usage(kTag).liveBlocks, 0u);
  }
};

zel::IplImage HeaderOf(cv::Mat& m) {
  zel::IplImage h{};
  h.nSize = sizeof h;
  h.nChannels = 3;
  h.depth = zel::kIplDepth8U;
  h.width = m.cols;
  h.height = m.rows;
  h.widthStep = static_cast<int>(m.step);
  h.imageData = reinterpret_cast<char*>(m.data);
  h.imageSize = h.widthStep * h.height;
  return h;
}

void Apply(cv::Mat& m, int command) {
  zel::IplImage h = HeaderOf(m);
  EXPECT_EQ(FaceTracker(&h, command), 0);
}

// A textured blue-green background (hues far from skin) and, optionally, a
// textured skin-coloured disc.
cv::Mat Scene(int w, int h, cv::Point disc, int radius, unsigned seed) {
  cv::Mat m(h, w, CV_8UC3);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int n = static_cast<int>(rng() % 40);
      m.at<cv::Vec3b>(y, x) = ((x / 8 + y / 8) % 2) ? cv::Vec3b(180 + n / 2, 120 + n, 40) : cv::Vec3b(120 + n, 160, 60 + n);
    }
  if (radius > 0) {
    for (int y = std::max(0, disc.y - radius); y < std::min(h, disc.y + radius + 1); ++y)
      for (int x = std::max(0, disc.x - radius); x < std::min(w, disc.x + radius + 1); ++x)
        if ((x - disc.x) * (x - disc.x) + (y - disc.y) * (y - disc.y) <= radius * radius) {
          const int n = static_cast<int>(rng() % 30);
          m.at<cv::Vec3b>(y, x) = cv::Vec3b(90 + n, 140 + n, 200 + n / 2);
        }
  }
  return m;
}

int CountColour(const cv::Mat& m, cv::Vec3b c) {
  int n = 0;
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) n += m.at<cv::Vec3b>(y, x) == c;
  return n;
}
const cv::Vec3b kRed(0, 0, 255), kBlue(255, 0, 0);

TEST_F(FaceTrackerTest, LoadsItsBuffersFromThePoolAndFreesEverything) {
  EXPECT_EQ(zel::pool::Usage(kTag).liveBlocks, 2u);
  EXPECT_GE(zel::pool::Usage(kTag).liveBytes, 921600u + 144u);
  DllUnload();
  EXPECT_EQ(zel::pool::Usage(kTag).liveBlocks, 0u);
  for (std::size_t skip = 0; skip < 2; ++skip) {
    zel::pool::FailAfter(skip, 1);
    EXPECT_EQ(DllInitialize(u""), STATUS_INSUFFICIENT_RESOURCES);
    zel::pool::ClearFailures();
    EXPECT_EQ(zel::pool::Usage(kTag).liveBlocks, 0u);
  }
  // Without its frame buffer the YUY2 entry passes frames through.
  std::vector<unsigned char> src(64 * 48 * 2, 90), dst(64 * 48 * 2, 0);
  FaceTracker(src.data(), dst.data(), 48, 64, 48, 64, 34);
  EXPECT_EQ(dst, src);
  ASSERT_EQ(DllInitialize(u""), STATUS_SUCCESS);
}

// The module as the streaming driver loads it exports its entry routine,
// which does nothing and succeeds.
TEST(FaceTrackerModule, DriverEntryIsExportedAndSucceeds) {
  void* module = dlopen(ZEL_FACETRACKER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto entry = reinterpret_cast<NTSTATUS (*)(void*, void*)>(dlsym(module, "DriverEntry"));
  ASSERT_NE(entry, nullptr) << dlerror();
  int driverObject = 0;
  EXPECT_EQ(entry(&driverObject, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(entry(nullptr, nullptr), STATUS_SUCCESS);
  dlclose(module);
}

// The conversions on every tier (each tier's own build of the loops).
class ColorOnTier : public FaceTrackerTest, public testing::WithParamInterface<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, ColorOnTier, ZEL_CPU_TIERS, zel::test::TierName);

TEST_P(ColorOnTier, ConvertsYuy2AndBackInStudioRange) {
  ZEL_USE_CPU_TIER(GetParam());
  const SaturationTable sat = MakeSaturationTable();
  EXPECT_EQ(sat[-320], 0);
  EXPECT_EQ(sat[-1], 0);
  EXPECT_EQ(sat[0], 0);
  EXPECT_EQ(sat[200], 200);
  EXPECT_EQ(sat[575], 255);
  struct Case {
    unsigned char y0, u, y1, v;
    unsigned char bgr[6];
  };
  // B = (298 (Y - 16) + 516 (U - 128) + 128) >> 8, G and R likewise, limited.
  const Case cases[] = {
      {16, 128, 235, 128, {0, 0, 0, 255, 255, 255}},
      {81, 90, 145, 240, {0, 0, 255, 74, 74, 255}},
      {41, 240, 210, 34, {255, 62, 0, 255, 255, 76}},
  };
  for (const auto& c : cases) {
    const unsigned char yuy2[4] = {c.y0, c.u, c.y1, c.v};
    unsigned char bgr[6];
    Yuy2ToBgr(yuy2, bgr, 2, 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bgr[i], c.bgr[i]) << i;
  }
  // Every U and V with a spread of Y values against the formulas as written.
  std::vector<unsigned char> yuy2;
  for (int u = 0; u < 256; ++u)
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 8; ++k) {
        const int y0 = (32 * k + u + 3 * v) % 256, y1 = 255 - (32 * k + 5 * u + v) % 256;
        yuy2.insert(yuy2.end(), {static_cast<unsigned char>(y0), static_cast<unsigned char>(u),
                                 static_cast<unsigned char>(y1), static_cast<unsigned char>(v)});
      }
  const int pixels = static_cast<int>(yuy2.size() / 2);
  std::vector<unsigned char> bgr(static_cast<std::size_t>(pixels) * 3), back(yuy2.size());
  Yuy2ToBgr(yuy2.data(), bgr.data(), pixels, 1);
  for (std::size_t g = 0; g < yuy2.size() / 4; ++g) {
    const int d = yuy2[4 * g + 1] - 128, e = yuy2[4 * g + 3] - 128;
    for (int k = 0; k < 2; ++k) {
      const int c = 298 * yuy2[4 * g + 2 * k] - 4768;
      const unsigned char* p = &bgr[6 * g + 3 * k];
      ASSERT_EQ(p[0], sat[(c + 516 * d + 128) >> 8]) << g;
      ASSERT_EQ(p[1], sat[(c - 100 * d - 208 * e + 128) >> 8]) << g;
      ASSERT_EQ(p[2], sat[(c + 409 * e + 128) >> 8]) << g;
    }
  }
  BgrToYuy2(bgr.data(), back.data(), pixels, 1);
  for (std::size_t q = 0; q < back.size() / 4; ++q) {
    const unsigned char* p = &bgr[6 * q];
    const int y0 = (6416 * p[0] + 33039 * p[1] + 16829 * p[2] + 1081344) >> 16;
    const int y1 = (6416 * p[3] + 33039 * p[4] + 16829 * p[5] + 1081344) >> 16;
    const int s = y0 + y1 - 32;
    ASSERT_EQ(back[4 * q], y0);
    ASSERT_EQ(back[4 * q + 1], sat[((((p[0] + p[3]) * 32768 - s * 38155) >> 10) * 507 + 8421376) >> 16]) << q;
    ASSERT_EQ(back[4 * q + 2], y1);
    ASSERT_EQ(back[4 * q + 3], sat[((((p[2] + p[5]) * 32768 - s * 38155) >> 10) * 642 + 8421376) >> 16]) << q;
  }
  // Greys survive the round trip within one step; their chroma stays neutral.
  for (int y = 16; y <= 235; ++y) {
    const unsigned char two[4] = {static_cast<unsigned char>(y), 128, static_cast<unsigned char>(y), 128};
    unsigned char grey[6], again[4];
    Yuy2ToBgr(two, grey, 2, 1);
    BgrToYuy2(grey, again, 2, 1);
    EXPECT_LE(std::abs(again[0] - y), 1) << y;
    EXPECT_LE(std::abs(again[1] - 128), 1) << y;
    EXPECT_LE(std::abs(again[3] - 128), 1) << y;
  }
}

TEST_F(FaceTrackerTest, CommandsWithoutAnActionOnlyConvert) {
  std::mt19937 rng(4);
  std::vector<unsigned char> src(320 * 240 * 2);
  for (auto& b : src) b = static_cast<unsigned char>(16 + rng() % 200);
  std::vector<unsigned char> viaZero(src.size()), via40(src.size()), expected(src.size());
  std::vector<unsigned char> bgr(320 * 240 * 3);
  Yuy2ToBgr(src.data(), bgr.data(), 320, 240);
  BgrToYuy2(bgr.data(), expected.data(), 320, 240);
  FaceTracker(src.data(), viaZero.data(), 240, 320, 240, 320, 0);
  FaceTracker(src.data(), via40.data(), 240, 320, 240, 320, 40);
  EXPECT_EQ(viaZero, expected);
  EXPECT_EQ(via40, expected);
  // In place too.
  auto inPlace = src;
  FaceTracker(inPlace.data(), inPlace.data(), 240, 320, 240, 320, 0x100 + 40);
  EXPECT_EQ(inPlace, expected);
  // The image entry leaves the frame alone for them.
  cv::Mat m = Scene(320, 240, {160, 120}, 30, 1), before = m.clone();
  Apply(m, 0);
  Apply(m, 40);
  Apply(m, 33);
  EXPECT_EQ(cv::norm(m, before, cv::NORM_INF), 0);
}

TEST_F(FaceTrackerTest, FirstMosaicCallSamplesTheCentreSquare) {
  // Only the centre square (135, 95)-(184, 144) has skin hues: the first call
  // samples it, tracks it and lays the mosaic on it.
  cv::Mat m = Scene(320, 240, {0, 0}, 0, 2);
  for (int y = 95; y <= 144; ++y)
    for (int x = 135; x <= 184; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(80 + (x * 7 + y * 3) % 30, 140, 210);
  const cv::Mat before = m.clone();
  Apply(m, 35);
  int flatBlocks = 0;
  for (int y = 95; y + 20 <= 145; y += 5)
    for (int x = 135; x + 20 <= 185; x += 5) {
      bool flat = true;
      for (int i = 0; i < 20 && flat; ++i)
        for (int j = 0; j < 20 && flat; ++j) flat = m.at<cv::Vec3b>(y + i, x + j) == m.at<cv::Vec3b>(y, x);
      flatBlocks += flat;
    }
  EXPECT_GT(flatBlocks, 0) << "the mosaic covers the square";
  EXPECT_EQ(cv::norm(m(cv::Rect(0, 0, 100, 60)), before(cv::Rect(0, 0, 100, 60)), cv::NORM_INF), 0);
}

TEST_F(FaceTrackerTest, AimPausesAndLockResamples) {
  const cv::Mat scene = Scene(320, 240, {160, 120}, 35, 3);
  // Lock before any aim changes nothing.
  cv::Mat m = scene.clone();
  Apply(m, 33);
  EXPECT_EQ(cv::norm(m, scene, cv::NORM_INF), 0);
  // 32, 32: the aim square, no tracking; 34 while paused passes through.
  for (int i = 0; i < 2; ++i) {
    m = scene.clone();
    Apply(m, 32);
    EXPECT_GT(CountColour(m, kBlue), 100);
    EXPECT_EQ(CountColour(m, kRed), 0);
  }
  m = scene.clone();
  Apply(m, 34);
  EXPECT_EQ(cv::norm(m, scene, cv::NORM_INF), 0);
  // 33 hides the square and rearms; the next 34 samples again and draws the ellipse.
  m = scene.clone();
  Apply(m, 33);
  EXPECT_EQ(cv::norm(m, scene, cv::NORM_INF), 0);
  m = scene.clone();
  Apply(m, 34);
  EXPECT_GT(CountColour(m, kRed), 50);
  EXPECT_EQ(CountColour(m, kBlue), 0);
}

// The centre of the red ellipse drawn by command 34.
cv::Point2d EllipseCentre(const cv::Mat& m) {
  cv::Point2d sum(0, 0);
  int n = 0;
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      if (m.at<cv::Vec3b>(y, x) == kRed) {
        sum += cv::Point2d(x, y);
        ++n;
      }
  return n ? sum / n : cv::Point2d(-1, -1);
}

// The window search keeps a window about a quarter of the object's width
// (its 0.43 and 0.34 factors) that rides on the object's trailing side, so
// "followed" means: the drawn centre stays well inside the disc on every
// frame while the disc travels several of its own diameters.
TEST_F(FaceTrackerTest, FollowsAMovingDisc) {
  for (const cv::Size size : {cv::Size(320, 240), cv::Size(640, 480)}) {
    DllUnload();
    ASSERT_EQ(DllInitialize(u""), STATUS_SUCCESS);
    const double scale = size.width / 320.0;
    const int radius = static_cast<int>(36 * scale);
    double worst = 0;
    for (int f = 0; f < 100; ++f) {
      // From the centre along a figure of eight.
      const double t = f / 100.0 * 2 * CV_PI;
      const cv::Point disc(static_cast<int>(size.width / 2 + 60 * scale * std::sin(t)),
                           static_cast<int>(size.height / 2 + 35 * scale * std::sin(2 * t)));
      cv::Mat m = Scene(size.width, size.height, disc, radius, 100 + f);
      Apply(m, 34);
      const cv::Point2d c = EllipseCentre(m);
      ASSERT_GE(c.x, 0) << "frame " << f;
      worst = std::max(worst, std::hypot(c.x - disc.x, c.y - disc.y));
    }
    EXPECT_LT(worst, 0.9 * radius) << size;
  }
}

TEST_F(FaceTrackerTest, LargeOrOddFramesPassThroughAndNewSizesStartOver) {
  // One line more than a 2160-line picture of 4096 columns holds.
  std::vector<unsigned char> big(4096 * 2026 * 2);
  std::mt19937 rng(6);
  for (auto& b : big) b = static_cast<unsigned char>(rng());
  std::vector<unsigned char> out(big.size(), 0);
  FaceTracker(big.data(), out.data(), 2026, 4096, 2026, 4096, 34);
  EXPECT_EQ(out, big);
  std::vector<unsigned char> odd(15 * 4 * 2, 100), oddOut(odd.size(), 0);
  FaceTracker(odd.data(), oddOut.data(), 4, 15, 4, 15, 34);
  EXPECT_EQ(oddOut, odd);
  // 320 x 240 then 640 x 480 then 2 x 2 through the image entry: each size works.
  for (const cv::Size size : {cv::Size(320, 240), cv::Size(640, 480), cv::Size(2, 2), cv::Size(320, 240)}) {
    cv::Mat m = Scene(size.width, size.height, {size.width / 2, size.height / 2}, size.width / 10, 8);
    for (int command : {34, 35, 36, 37, 38, 39, 32, 33, 34}) Apply(m, command);
  }
  EXPECT_EQ(zel::pool::Usage(kTag).liveBlocks, 2u);
  // Headers the entry cannot use are left alone.
  zel::IplImage h{};
  EXPECT_EQ(FaceTracker(&h, 34), 0);
  EXPECT_EQ(FaceTracker(nullptr, 34), 0);
}

TEST(WindowSearch, EmptyBackProjectionKeepsTheMeanShiftWindow) {
  const cv::Mat zero = cv::Mat::zeros(240, 320, CV_8UC1);
  TrackComp comp;
  cv::RotatedRect box;
  WindowSearch(zero, cv::Rect(100, 80, 50, 50), cv::TermCriteria(3, 10, 1.0), comp, box);
  EXPECT_EQ(comp.rect, cv::Rect(100, 80, 50, 50));
  EXPECT_EQ(box.size.width, 0);
  EXPECT_EQ(box.size.height, 0);
  EXPECT_EQ(box.angle, 0);
  EXPECT_FLOAT_EQ(box.center.x, 125);
}

TEST(WindowSearch, BoxFromMoments) {
  struct Case {
    double m00, m10, m01, mu20, mu11, mu02;
    cv::Rect rect;
    float length, width, angle;
  };
  // Centre (20 + 10, 30 + 10) = (30, 40) in a 320 x 240 image.
  const Case cases[] = {
      // a = (0.1849 * 40000 + 0.1156 * 10000) / 100 = 85.52, b = 64.73.
      {100, 1000, 1000, 40000, 0, 10000, {0, 0, 0, 0}, static_cast<float>(4 * std::sqrt(85.52)),
       static_cast<float>(4 * std::sqrt(64.73)), 0},
      // Wider than long: swapped, angle 90.
      {100, 1000, 1000, 10000, 0, 40000, {0, 0, 0, 0}, static_cast<float>(4 * std::sqrt(85.52)),
       static_cast<float>(4 * std::sqrt(64.73)), 90},
      // A negative axis weight: a = (1849 - 29240 + 1156) / 100 < 0 is used as it
      // is (4 a), b = 322.45; the longer axis comes first, so angle 90.
      {100, 1000, 1000, 10000, -100000, 10000, {0, 0, 0, 0}, static_cast<float>(4 * std::sqrt(322.45)), -1049.4f, 90},
  };
  for (const auto& c : cases) {
    cv::Moments m;
    m.m00 = c.m00;
    m.m10 = c.m10;
    m.m01 = c.m01;
    m.mu20 = c.mu20;
    m.mu11 = c.mu11;
    m.mu02 = c.mu02;
    TrackComp comp;
    cv::RotatedRect box;
    ResultFromMoments(m, cv::Rect(20, 30, 60, 60), cv::Rect(30, 40, 40, 40), cv::Size(320, 240), comp, box);
    EXPECT_NEAR(box.size.height, c.length, 1e-3);
    EXPECT_NEAR(box.size.width, c.width, 1e-3);
    EXPECT_EQ(box.angle, c.angle);
    // The rectangle: t = max(round(|c L|), round(|s W|)) + 2 around (30, 40).
    const double cw = c.angle == 0 ? 0.43 : 0.34, sw = c.angle == 0 ? 0.34 : 0.43;
    const int rw = std::max(cvRound(std::fabs(cw * c.length)), cvRound(std::fabs(sw * c.width))) + 2;
    const int rh = std::max(cvRound(std::fabs(sw * c.length)), cvRound(std::fabs(cw * c.width))) + 2;
    const int x = std::max(0, 30 - rw / 2), y = std::max(0, 40 - rh / 2);
    EXPECT_EQ(comp.rect, cv::Rect(x, y, std::min(rw, 320 - x), std::min(rh, 240 - y)));
    EXPECT_FLOAT_EQ(box.center.x, static_cast<float>(comp.rect.x + comp.rect.width * 0.5));
    EXPECT_EQ(comp.area, 100);
  }
}

// The synthetic face at the middle of a frame, as wide a share of it at
// every size (a head fills about a fifth of a webcam picture's width).
struct MiddleFace {
  explicit MiddleFace(cv::Size size)
      : size(size), centre(size.width / 2, size.height / 2), radius(static_cast<int>(0.11 * size.width)),
        box(centre.x - radius, centre.y - radius, 2 * radius + 1, 2 * radius + 1) {}
  cv::Mat Frame(unsigned seed) const { return Scene(size.width, size.height, centre, radius, seed); }
  cv::Size size;
  cv::Point centre;
  int radius;
  cv::Rect box;
};

// The pixels `command` changed in a frame, after aim and lock and a few
// frames of tracking.
cv::Mat ChangedByEffect(const MiddleFace& face, int command, cv::Mat* drawn) {
  cv::Mat m = face.Frame(1);
  Apply(m, 32);
  m = face.Frame(2);
  Apply(m, 33);
  cv::Mat scene, out;
  for (unsigned f = 0; f < 12; ++f) {
    scene = face.Frame(20 + f);
    out = scene.clone();
    Apply(out, command);
  }
  cv::Mat diff, same;
  cv::absdiff(out, scene, diff);
  cv::inRange(diff, cv::Scalar::all(0), cv::Scalar::all(0), same);
  if (drawn) *drawn = out;
  return ~same;
}

// Whether every pixel of the square at `corner` has that pixel's colour.
bool IsFlatBlock(const cv::Mat& m, cv::Point corner, int side) {
  if (!cv::Rect(0, 0, m.cols, m.rows).contains(corner + cv::Point(side - 1, side - 1))) return false;
  const cv::Mat block = m(cv::Rect(corner, cv::Size(side, side)));
  return cv::norm(block, cv::Mat(side, side, CV_8UC3, cv::Scalar(m.at<cv::Vec3b>(corner))), cv::NORM_INF) == 0;
}

// On every frame size the effects sit on the face and cover the share of it
// they cover at 320 x 240, where they are as they always were; the mosaic's
// blocks grow with the frame.
TEST_F(FaceTrackerTest, EffectsCoverTheFaceAtEveryFrameSize) {
  const cv::Size sizes[] = {{320, 240}, {640, 480}, {1280, 720}};
  std::map<int, double> shareAt320;  // of the face's width, by command
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(testing::Message() << size);
    const MiddleFace face(size);
    const double scale = size.width / 320.0;
    // The aim square: 50 pixels across at 320 x 240, around the middle.
    cv::Mat aim = face.Frame(3);
    Apply(aim, 32);
    cv::Mat blue;
    cv::inRange(aim, kBlue, kBlue, blue);
    const cv::Rect square = cv::boundingRect(blue);
    EXPECT_GE(square.width, 50 * scale);
    EXPECT_LE(square.width, 56 * scale);
    EXPECT_NEAR(square.x + square.width / 2.0, face.centre.x, 2);
    EXPECT_NEAR(square.y + square.height / 2.0, face.centre.y, 2);
    for (int command = 34; command <= 39; ++command) {
      SCOPED_TRACE(command);
      cv::Mat drawn;
      const cv::Mat changed = ChangedByEffect(face, command, &drawn);
      const cv::Rect extent = cv::boundingRect(changed);
      const int all = cv::countNonZero(changed), inside = cv::countNonZero(changed(face.box & extent));
      ASSERT_GT(all, 0);
      EXPECT_GT(inside, 0.9 * all) << "on the face " << face.box << ", drawn over " << extent;
      const double share = static_cast<double>(extent.width) / face.box.width;
      EXPECT_GT(share, 0.2) << extent;
      if (size.width == 320)
        shareAt320[command] = share;
      else
        EXPECT_NEAR(share, shareAt320[command], 0.2 * shareAt320[command]) << extent;
      if (command == 34) {
        EXPECT_GT(CountColour(drawn, kRed), 50 * scale);
      }
      if (command == 35) {
        // Whole blocks, 20 pixels a side at 320 x 240, each one colour.
        const int side = static_cast<int>(std::lround(20 * scale));
        EXPECT_EQ(extent.width % side, 0) << extent;
        EXPECT_EQ(extent.height % side, 0) << extent;
        EXPECT_TRUE(IsFlatBlock(drawn, extent.tl(), side)) << extent;
        EXPECT_GT(all, 0.9 * side * side);
      }
    }
  }
}

// Frames larger than the frame buffer get one of their own, kept for the
// next frame, and come out as the image entry makes them; without room for
// it they pass through.
TEST_F(FaceTrackerTest, LargeFramesGetABufferOfTheirSize) {
  for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    SCOPED_TRACE(testing::Message() << size);
    const MiddleFace face(size);
    const std::size_t pixels = static_cast<std::size_t>(size.area());
    const auto yuy2Of = [&](unsigned seed) {
      const cv::Mat bgr = face.Frame(seed);
      std::vector<unsigned char> yuy2(pixels * 2);
      BgrToYuy2(bgr.data, yuy2.data(), size.width, size.height);
      return yuy2;
    };
    const int commands[] = {32, 33, 36, 36, 35};
    std::vector<std::vector<unsigned char>> viaYuy2;
    for (unsigned i = 0; i < std::size(commands); ++i) {
      const auto src = yuy2Of(i);
      std::vector<unsigned char> dst(src.size());
      FaceTracker(const_cast<unsigned char*>(src.data()), dst.data(), size.height, size.width, size.height,
                  size.width, commands[i]);
      viaYuy2.push_back(dst);
      EXPECT_EQ(zel::pool::Usage(kTag).liveBlocks, 3u);
    }
    DllUnload();
    ASSERT_EQ(DllInitialize(u""), STATUS_SUCCESS);
    for (unsigned i = 0; i < std::size(commands); ++i) {
      const auto src = yuy2Of(i);
      cv::Mat bgr(size, CV_8UC3);
      Yuy2ToBgr(src.data(), bgr.data, size.width, size.height);
      const cv::Mat plain = bgr.clone();
      Apply(bgr, commands[i]);
      if (commands[i] != 33) {
        EXPECT_GT(cv::norm(bgr, plain, cv::NORM_INF), 0) << "decorated, command " << commands[i];
      }
      std::vector<unsigned char> expected(src.size());
      BgrToYuy2(bgr.data, expected.data(), size.width, size.height);
      EXPECT_TRUE(viaYuy2[i] == expected) << "command " << commands[i];
    }
    DllUnload();
    ASSERT_EQ(DllInitialize(u""), STATUS_SUCCESS);
    zel::pool::FailNext(1);
    auto frame = yuy2Of(9);
    const auto before = frame;
    FaceTracker(frame.data(), frame.data(), size.height, size.width, size.height, size.width, 34);
    zel::pool::ClearFailures();
    EXPECT_TRUE(frame == before);
    EXPECT_EQ(zel::pool::Usage(kTag).liveBlocks, 2u);
  }
}

}  // namespace
