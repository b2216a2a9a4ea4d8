/*
 * Runs the minidriver on numbered frames of the virtual camera's loop and checks decoding, dropped
 * frames, absent or failing libraries, shared ownership, and picture and face commands. An effect
 * is detected by processing the same loop frame with and without its command and comparing the
 * bytes. The libraries keep state for the whole process, so the fixture expects every pool block
 * back after each test, and the face tests depend on the order of their calls. The last test
 * checks the command plan alone, without any library.
 */
#include "platform/kernel/minidriver.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/pool.h"
#include "platform/devices/virtualcamera.h"
#include "platform/testsupport/testsupport.h"

namespace {

using zel::kernel::FrameCommandPlan;
using zel::kernel::FrameCommands;
using zel::kernel::Minidriver;
using zel::media::MjpegLoop;
using Bytes = std::vector<std::uint8_t>;

Bytes Yuy2Buffer(int width, int height) { return Bytes(static_cast<std::size_t>(width) * 2 * height); }

// libjpeg-turbo's own reading of a 4:2:2 frame, packed as YUY2.
Bytes TurboYuy2(std::span<const std::uint8_t> jpeg, int width, int height) {
  tjhandle tj = tjInitDecompress();
  // Two bytes a pixel hold all three planes: width * height of luma and half as much for each
  // chroma plane. The row alignment of 1 passed below means no padding, which the index arithmetic
  // relies on.
  Bytes planes(static_cast<std::size_t>(width) * height * 2);
  const int rc = tjDecompressToYUV2(tj, jpeg.data(), jpeg.size(), planes.data(), width, 1, height, 0);
  tjDestroy(tj);
  // libjpeg-turbo answers nonzero for warnings too, so a damaged frame gives an empty result.
  if (rc != 0) return {};
  const std::size_t luma = static_cast<std::size_t>(width) * height, chroma = luma / 2;
  Bytes out = Yuy2Buffer(width, height);
  for (std::size_t i = 0; i < luma; ++i) {
    out[2 * i] = planes[i];
    const std::size_t row = i / width, pair = (i % width) / 2;
    // Even pixels take U and odd ones V; i has the column's parity because the width is even. At
    // 640 x 480, pixel 643 is row 1, column 3, pair 1, so it takes V at 307200 + 153600 + 320 + 1
    // = 461121.
    out[2 * i + 1] = planes[luma + (i % 2 ? chroma : 0) + row * (width / 2) + pair];
  }
  return out;
}

// Points ZEL_DRIVER_DIR somewhere for the lifetime of the object.
class ScopedDriverDir {
 public:
  explicit ScopedDriverDir(const std::string& dir) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. Without
    // an old value m_old stays empty, and the destructor removes the variable instead of setting
    // it.
    if (const char* old = std::getenv("ZEL_DRIVER_DIR")) m_old = old;
    setenv("ZEL_DRIVER_DIR", dir.c_str(), 1);
  }
  ~ScopedDriverDir() {
    if (m_old)
      setenv("ZEL_DRIVER_DIR", m_old->c_str(), 1);
    else
      unsetenv("ZEL_DRIVER_DIR");
  }

 private:
  std::optional<std::string> m_old;
};

class MinidriverTest : public testing::Test {
 protected:
  void SetUp() override {
    zel::pool::ClearFailures();
    // A value from the surrounding environment would win over the folder search that the tests
    // rely on.
    unsetenv("ZEL_DRIVER_DIR");
  }
  // Runs after the test body's locals are destroyed, so a driver held in one has already been let
  // go.
  void TearDown() override {
    zel::pool::ClearFailures();
    // Every test lets its minidriver go: the libraries are unloaded, their
    // pool blocks returned.
    EXPECT_EQ(zel::pool::LiveBlocks(), 0u);
  }
  // Decodes one frame of the loop with the given commands.
  Bytes Process(Minidriver& driver, int frame, int width, int height, const FrameCommands& commands = {}) {
    const auto loop = MjpegLoop::Get(width, height);
    // Each call gets its own buffer, so two results can be compared and nothing of an earlier
    // frame remains in it. After a failed call the test goes on with whatever the buffer holds.
    Bytes out = Yuy2Buffer(width, height);
    EXPECT_TRUE(driver.ProcessFrame(loop->Frame(frame), out.data(), width, height, commands));
    return out;
  }
};

TEST_F(MinidriverTest, FindsTheBuiltLibraries) {
  const auto folder = Minidriver::DriverFolder();
  EXPECT_EQ(folder.filename(), "Driver");
  EXPECT_TRUE(std::filesystem::exists(folder / Minidriver::kStreamDecoderFile));
  {
    // The inner scope restores the variable before Open below, which would otherwise look for the
    // libraries in this folder. DriverFolder returns the variable's value without checking that
    // the folder exists.
    ScopedDriverDir dir("/somewhere/else");
    EXPECT_EQ(Minidriver::DriverFolder(), "/somewhere/else");
  }
  const auto driver = Minidriver::Open();
  EXPECT_TRUE(driver->hasStreamDecoder());
  EXPECT_TRUE(driver->hasFramePictures());
  EXPECT_TRUE(driver->hasFaceTracker());
}

TEST_F(MinidriverTest, OneSharedInstanceUnloadedByTheLastHolder) {
  auto a = Minidriver::Open();
  auto b = Minidriver::Open();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_GT(zel::pool::LiveBlocks(), 0u);  // the decoder's state, the tracker's frame buffer
  // The holder count goes from 2 to 1 here, and the libraries stay loaded. The second reset brings
  // it to 0, which runs each DllUnload and so returns the blocks.
  a.reset();
  EXPECT_GT(zel::pool::LiveBlocks(), 0u);
  b.reset();
  EXPECT_EQ(zel::pool::LiveBlocks(), 0u);
}

TEST_F(MinidriverTest, DecodesLikeLibjpegTurbo) {
  const auto driver = Minidriver::Open();
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{320, 240}, std::pair{1280, 720}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const auto loop = MjpegLoop::Get(w, h);
    const Bytes ours = Process(*driver, 17, w, h);
    const Bytes theirs = TurboYuy2(loop->Frame(17), w, h);
    // Must stop the test on a mismatch: TurboYuy2 returns an empty vector on failure, and the loop
    // indexes both.
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const int d = std::abs(int(ours[i]) - int(theirs[i]));
      worst = std::max(worst, d);
      total += d;
    }
    // Two decoders may round the inverse transform differently, so single samples may be a few
    // steps apart. The mean below half a step rules out a shift of the whole picture.
    EXPECT_LE(worst, 4);
    EXPECT_LT(total / ours.size(), 0.5);
  }
  EXPECT_EQ(driver->DroppedFrames(), 0u);
}

TEST_F(MinidriverTest, BadFramesAreDroppedAndCounted) {
  const auto driver = Minidriver::Open();
  const auto loop = MjpegLoop::Get(320, 240);
  const auto good = loop->Frame(0);
  Bytes out = Yuy2Buffer(320, 240);

  struct Case {
    const char* name;
    Bytes frame;
    int width, height;
  };
  Bytes notJpeg(good.begin(), good.end());
  // Turns the start marker FF D8 into FF D9. The end of the frame is intact, so it passes the end
  // marker check and has to be refused by a later step.
  notJpeg[1] = 0xD9;
  Bytes cutInHeader(good.begin(), good.begin() + 120);
  Bytes cutInData(good.begin(), good.begin() + good.size() / 2);
  Bytes lastByteLost(good.begin(), good.end() - 1);
  Bytes brokenTables(good.begin(), good.end());
  // The first 20 bytes and the end marker stay as they were, so the damage has to be noticed while
  // the headers are read or the data decoded.
  for (std::size_t i = 20; i < 400; ++i) brokenTables[i] = 0xFF;
  const Case cases[] = {
      {"not a JPEG", notJpeg, 320, 240},
      {"cut inside the header", cutInHeader, 320, 240},
      {"cut inside the picture", cutInData, 320, 240},
      {"end marker cut", lastByteLost, 320, 240},
      {"tables overwritten", brokenTables, 320, 240},
      {"another size than expected", Bytes(good.begin(), good.end()), 640, 480},
      {"empty", Bytes{}, 320, 240},
  };
  std::uint64_t dropped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized for the picture the call asks for, not for the one in the frame, because the decoder
    // is told that it may fill that much.
    Bytes buffer = Yuy2Buffer(c.width, c.height);
    EXPECT_FALSE(driver->ProcessFrame(c.frame, buffer.data(), c.width, c.height, {}));
    // Each refusal must add exactly one, whichever step refused the frame.
    EXPECT_EQ(driver->DroppedFrames(), ++dropped);
  }
  // A missing output buffer is refused before any decoding, and counts as a dropped frame as well.
  EXPECT_FALSE(driver->ProcessFrame(good, nullptr, 320, 240, {}));
  EXPECT_EQ(driver->DroppedFrames(), ++dropped);
  // The stream goes on after them; zero padding after the end marker is no fault.
  EXPECT_TRUE(driver->ProcessFrame(good, out.data(), 320, 240, {}));
  Bytes padded(good.begin(), good.end());
  padded.resize(padded.size() + 64, 0x00);
  EXPECT_TRUE(driver->ProcessFrame(padded, out.data(), 320, 240, {}));
  EXPECT_EQ(driver->DroppedFrames(), dropped);
}

TEST_F(MinidriverTest, WithoutLibrariesLibjpegTurboDecodesAndOneLineSaysSo) {
  zel::test::TempFolder empty;
  ScopedDriverDir dir(empty.path().string());
  // Capturing has to start before the first Open, because the constructor prints the report.
  testing::internal::CaptureStderr();
  {
    auto first = Minidriver::Open();
    EXPECT_FALSE(first->hasStreamDecoder());
    EXPECT_FALSE(first->hasFramePictures());
    EXPECT_FALSE(first->hasFaceTracker());
    const auto loop = MjpegLoop::Get(640, 480);
    // The commands have no library to run them; the picture comes through.
    const Bytes out = Process(*first, 5, 640, 480, {.picture = 22, .face = 34});
    // Exact equality is right here, unlike in the comparison with StreamDecoder, since
    // libjpeg-turbo does the decoding on both sides.
    EXPECT_EQ(out, TurboYuy2(loop->Frame(5), 640, 480));
    Bytes cut(loop->Frame(5).begin(), loop->Frame(5).begin() + loop->Frame(5).size() / 2);
    Bytes buffer = Yuy2Buffer(640, 480);
    EXPECT_FALSE(first->ProcessFrame(cut, buffer.data(), 640, 480, {}));
    EXPECT_EQ(first->DroppedFrames(), 1u);
    auto second = Minidriver::Open();
    EXPECT_EQ(second.get(), first.get());
  }
  // The returned pointer dies at the end of each statement, so every pass loads and unloads. The
  // folder is already among those reported, so neither pass prints again.
  for (int i = 0; i < 2; ++i) Minidriver::Open();  // loaded and unloaded again
  const std::string said = testing::internal::GetCapturedStderr();
  // The loader's own wording from dlerror, after KernelModule::Load has taken the file name off
  // its front.
  const std::string missing = "cannot open shared object file: No such file or directory";
  // Comparing all of the captured text also proves that the line came once.
  EXPECT_EQ(said, "Camera minidriver (" + empty.path().string() + "): StreamDecoder.so not loaded (" + missing +
                      "), frames are decoded by libjpeg-turbo; FramePictures.so not loaded (" + missing +
                      "), no stickers or photo frames; FaceTracker.so not loaded (" + missing + "), no face effects\n");
}

TEST_F(MinidriverTest, AFailedInitialisationLeavesTheOthersWorking) {
  // The face tracker's frame buffer cannot be had: it stays out, said once.
  zel::pool::FailTag(PoolTag("Wdm "), true);
  // The report is printed once for each folder in a process, so this test needs that no earlier
  // load from the same folder has failed.
  testing::internal::CaptureStderr();
  auto driver = Minidriver::Open();
  const std::string said = testing::internal::GetCapturedStderr();
  // Lifting the refusal does not bring the tracker back, because libraries are loaded only while
  // the Minidriver is constructed.
  zel::pool::FailTag(PoolTag("Wdm "), false);
  EXPECT_TRUE(driver->hasStreamDecoder());
  EXPECT_TRUE(driver->hasFramePictures());
  EXPECT_FALSE(driver->hasFaceTracker());
  // 0xC000009A is STATUS_INSUFFICIENT_RESOURCES, the library's answer to the refused allocation.
  EXPECT_NE(said.find("FaceTracker.so not loaded (DllInitialize failed with 0xC000009A), no face effects"),
            std::string::npos)
      << said;
  const Bytes plain = Process(*driver, 0, 640, 480);
  // Without a tracker the face command is skipped and the frame still counts as processed.
  EXPECT_EQ(Process(*driver, 0, 640, 480, {.face = 34}), plain);
}

TEST_F(MinidriverTest, PictureCommandsOnTheirSizesOnly) {
  const auto driver = Minidriver::Open();
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{320, 240}}) {
    SCOPED_TRACE(w);
    const Bytes plain = Process(*driver, 3, w, h);
    EXPECT_NE(Process(*driver, 3, w, h, {.picture = 22}), plain);  // a photo frame
    EXPECT_NE(Process(*driver, 3, w, h, {.picture = 4}), plain);   // a sticker banner
    EXPECT_EQ(Process(*driver, 3, w, h, {.picture = 10}), plain);  // no picture
  }
  const Bytes plain = Process(*driver, 3, 1280, 720);
  // ProcessFrame passes pictures on only at 640 x 480 and 320 x 240, so the command changes
  // nothing here.
  EXPECT_EQ(Process(*driver, 3, 1280, 720, {.picture = 22}), plain);
}

TEST_F(MinidriverTest, FaceCommandsRunOnTheCamerasFrameSizes) {
  const auto driver = Minidriver::Open();
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
    SCOPED_TRACE(w);
    FrameCommandPlan plan;
    plan.SetFaceEffect(34);
    int changed = 0;
    for (int i = 0; i < 20; ++i) {
      // Frames 8 to 10 carry 32, frame 11 carries 33, and the other 16 carry the effect.
      if (i == 8) plan.Aim();
      if (i == 11) plan.Lock();
      // The plain run carries face command 0, so it does not call the tracker and leaves its state
      // alone between the effect frames.
      const Bytes plain = Process(*driver, i, w, h);
      if (Process(*driver, i, w, h, plan.NextFrame()) != plain) ++changed;
    }
    // Not every frame has to differ; 11 changed ones out of 20 are enough.
    EXPECT_GT(changed, 10);
  }
}

// Where the ellipse effect drew: the centre of the pixels whose luma it
// changed by much (the colour round trip alone changes them by a few steps).
std::optional<std::pair<double, double>> DrawnCentre(const Bytes& plain, const Bytes& drawn, int width, int height) {
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Luma is the first of a pixel's two bytes: at width 640, pixel (3, 1) has it at (640 + 3) *
      // 2 = 1286.
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 2;
      if (std::abs(int(plain[i]) - int(drawn[i])) > 60) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  // Fewer than 20 strongly changed pixels are taken as no mark, which also keeps the division
  // below away from n = 0.
  if (n < 20) return std::nullopt;
  return std::pair{sx / n, sy / n};
}

TEST_F(MinidriverTest, TheTrackerFollowsTheVirtualFace) {
  const auto driver = Minidriver::Open();
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{320, 240}, std::pair{1280, 720}}) {
    SCOPED_TRACE(w);
    FrameCommandPlan plan;
    plan.SetFaceEffect(34);
    plan.Aim();  // starts over: the next effect frame samples the centre square
    // This frame carries 32 and the next processed one 33, so the loop below starts with an effect
    // frame that samples the face anew. Without this the tracker would go on from the previous
    // size's face.
    Process(*driver, 0, w, h, plan.NextFrame());
    plan.Lock();
    Process(*driver, 0, w, h, plan.NextFrame());
    std::vector<double> faceX, drawnX;
    // Two rounds of the loop in steps of three frames, so the tracker also has to get across the
    // point where the scene starts over.
    for (int i = 0; i < 2 * zel::media::kSceneLoopFrames; i += 3) {
      SCOPED_TRACE(i);
      const Bytes plain = Process(*driver, i, w, h);
      const auto centre = DrawnCentre(plain, Process(*driver, i, w, h, plan.NextFrame()), w, h);
      // Has to stop the test, since the centre is dereferenced below.
      ASSERT_TRUE(centre.has_value());
      const auto face = zel::media::FaceCentre(i, w, h);
      // The mark lies on the face (half-axes 0.11 w and 0.2 h) wherever the
      // face is on its path.
      const double dx = (centre->first - face.x) / (0.11 * w), dy = (centre->second - face.y) / (0.2 * h);
      // The sum is 1 on the edge of the face's ellipse, so 0.8 keeps the centre inside it. At 640
      // x 480 the half-axes are 70.4 and 96: a centre 35.2 to the side and 48 down gives 0.25 +
      // 0.25 = 0.5 and passes.
      EXPECT_LT(dx * dx + dy * dy, 0.8);
      faceX.push_back(face.x);
      drawnX.push_back(centre->first);
    }
    // The mark is carried along: this library's window search shrinks its
    // window to a small patch that moves only when the face's edge reaches
    // it, so it lags, but it travels with the face across the picture.
    const auto [faceMin, faceMax] = std::minmax_element(faceX.begin(), faceX.end());
    const auto [drawnMin, drawnMax] = std::minmax_element(drawnX.begin(), drawnX.end());
    // If the face's centre covers 300 pixels, the mark has to cover more than 60.
    EXPECT_GT(*drawnMax - *drawnMin, 0.2 * (*faceMax - *faceMin));
  }
}

TEST(FrameCommandPlan, ChoicesBecomeFrameCommands) {
  FrameCommandPlan plan;
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{0, 0}));
  plan.SetPicture(7);
  plan.SetFaceEffect(35);
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{7, 35}));
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{7, 35}));  // every frame
  plan.Lock();                                          // not aiming: nothing
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{7, 35}));
  plan.Aim();
  EXPECT_TRUE(plan.aiming());
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{7, 32}));
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{7, 32}));  // the square stays
  plan.Lock();
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{7, 33}));  // once
  // Aiming ends when NextFrame hands out the 33, not at the call of Lock; until then aiming()
  // still answers true.
  EXPECT_FALSE(plan.aiming());
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{7, 35}));
  // 10 lies inside 3..36 but is excluded. A refused value clears the earlier choice instead of
  // keeping it, so both commands drop to 0.
  plan.SetPicture(10);  // not a picture
  plan.SetFaceEffect(33);  // not an effect
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{0, 0}));
  // 36 and 39 are the upper ends of the two ranges and still count; 37, just past the pictures,
  // clears the choice again.
  plan.SetPicture(36);
  plan.SetFaceEffect(39);
  EXPECT_EQ(plan.NextFrame(), (FrameCommands{36, 39}));
  plan.SetPicture(37);
  EXPECT_EQ(plan.picture(), 0u);
}

}  // namespace
