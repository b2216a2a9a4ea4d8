// The built ZelCamera program itself in a real X server, as a user meets it:
// installed into a fresh machine, previewing the built-in virtual camera (or
// a USB camera) in its window, taking a photo through its photo command,
// closed normally.
// The test looks only from outside: the screen, the files, the process.
#include <gtest/gtest.h>

#include <QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/resource.h"
#include "app/tests/xsession.h"
#include "platform/devices/virtualcamera.h"
#include "platform/shell/inifile.h"
#include "platform/shell/toplevelwindows.h"
#include "platform/testsupport/alsatest.h"
#include "platform/testsupport/emucam/picture.h"
#include "platform/testsupport/sysfsfixture.h"
#include "platform/testsupport/udevevents.h"
#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kVideoWidth = 640, kVideoHeight = 480;
// The camera's picture after its Motion-JPEG, YUY2 and RGB steps (and the
// photo's JPEG) stays within this of the scene filmed (about 5 here); the
// picture mirrored is about 12 away, another frame of the scene up to 22.
constexpr double kSamePicture = 8;

// Every frame of the virtual camera's scene, as it films it.
std::vector<cv::Mat> SceneFrames() {
  std::vector<cv::Mat> frames;
  for (int i = 0; i < zel::media::kSceneLoopFrames; ++i) {
    std::vector<std::uint8_t> bgr = zel::media::RenderScene(i, kVideoWidth, kVideoHeight);
    frames.push_back(cv::Mat(kVideoHeight, kVideoWidth, CV_8UC3, bgr.data()).clone());
  }
  return frames;
}

// Mean absolute difference per colour byte of the two pictures' 8 x 8 block
// averages: what the eye sees, without the noise of two JPEG steps.
double Distance(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  cv::Mat smallA, smallB, d;
  cv::resize(a, smallA, cv::Size(a.cols / 8, a.rows / 8), 0, 0, cv::INTER_AREA);
  cv::resize(b, smallB, cv::Size(b.cols / 8, b.rows / 8), 0, 0, cv::INTER_AREA);
  cv::absdiff(smallA, smallB, d);
  const cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3;
}

// How far the picture is from the nearest frame of the scene.
double DistanceToScene(const cv::Mat& picture, const std::vector<cv::Mat>& scene) {
  double best = 1e9;
  for (const cv::Mat& frame : scene) best = std::min(best, Distance(picture, frame));
  return best;
}

// Where on the screen the camera's picture is most likely shown, and how far
// what is shown there is from the scene.
struct Shown {
  cv::Rect where;
  double distance = 1e9;
};
Shown FindPicture(const cv::Mat& screen, const std::vector<cv::Mat>& scene) {
  if (screen.cols < kVideoWidth || screen.rows < kVideoHeight) return {};
  cv::Mat screenGrey, sceneGrey, match;
  cv::cvtColor(screen, screenGrey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(scene[0], sceneGrey, cv::COLOR_BGR2GRAY);
  cv::matchTemplate(screenGrey, sceneGrey, match, cv::TM_SQDIFF);
  cv::Point at;
  cv::minMaxLoc(match, nullptr, nullptr, &at, nullptr);
  const cv::Rect where(at.x, at.y, kVideoWidth, kVideoHeight);
  return {where, DistanceToScene(screen(where), scene)};
}

// The whole screen of the X server, as B G R rows top to bottom; the PNG
// stays in `file`.
cv::Mat GrabScreen(const fs::path& file) {
  fs::remove(file);
  if (zel::test::RunProgram(ZEL_GRAB_SCREEN_PROGRAM, {file.string()}) != 0) return {};
  const QImage shot = QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_BGR888);
  if (shot.isNull()) return {};
  return cv::Mat(shot.height(), shot.width(), CV_8UC3, const_cast<uchar*>(shot.constBits()),
                 static_cast<std::size_t>(shot.bytesPerLine()))
      .clone();
}

cv::Mat DecodeJpeg(const fs::path& file) {
  const std::string bytes = zel::test::ReadFile(file);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  cv::Mat out;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(tj, data, bytes.size(), &w, &h, &subsampling, &colorspace) == 0) {
    out.create(h, w, CV_8UC3);
    if (tjDecompress2(tj, data, bytes.size(), out.data, w, static_cast<int>(out.step), h, TJPF_BGR, 0) != 0)
      out.release();
  }
  tjDestroy(tj);
  return out;
}

using zel::test::WaitUntil;

// Ends the program if the test leaves early.
struct ProgramGuard {
  pid_t pid = -1;
  ~ProgramGuard() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    zel::test::WaitExit(pid, 5s);
  }
};

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

// A fresh machine in `folder` with an X server: the package installed as its
// setup installs it, the program in a folder of its own (so its Config.xml
// is the test's), a viewer that notes what it was asked to open.
struct Machine {
  fs::path root, home, program, opened;
  zel::test::XServer server;

  // False (with the reason) when no X server could be started.
  bool Prepare(const fs::path& folder, std::string* why) {
    root = folder / "root", home = folder / "home", program = folder / "program";
    for (const fs::path& p : {root, home, program, folder / "run"}) fs::create_directories(p);
    fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
    SetEnv("ZEL_ROOT", root.string());
    SetEnv("HOME", home.string());
    SetEnv("XDG_CONFIG_HOME", (home / ".config").string());
    SetEnv("XDG_RUNTIME_DIR", (folder / "run").string());
    if (!server.Start(1024, 768, folder / "xvfb.log", why)) return false;
    SetEnv("DISPLAY", server.Display());
    SetEnv("QT_QPA_PLATFORM", "xcb");
    // The programs started from here run where a sanitizer build has them
    // check themselves too, less two checks the X client libraries fail on
    // their own: caches kept for the life of a program (the program's own
    // leaks are the in-process tests' to find), and a string copy of a counted
    // buffer that has no terminator.
    const char* asan = std::getenv("ASAN_OPTIONS");
    SetEnv("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0:strict_string_checks=0");

    if (zel::test::RunProgram(fs::path(ZEL_PACKAGE_APP_DIR) / "Install", {}) != 0) {
      *why = "Install failed";
      return false;
    }
    fs::copy_file(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelCamera", program / "ZelCamera");
    fs::create_directory_symlink(fs::path(ZEL_PACKAGE_APP_DIR) / "Effects", program / "Effects");
    fs::create_directory_symlink(fs::path(ZEL_PACKAGE_APP_DIR) / "Language", program / "Language");
    const fs::path viewer = folder / "viewer";
    opened = folder / "opened.txt";
    zel::test::WriteFile(viewer, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(viewer, fs::perms::owner_all);
    SetEnv("ZEL_OPEN_COMMAND", viewer.string());
    return true;
  }
};

// The program's window among the machine's windows, once it shows; none
// when the program ends first.
std::optional<zel::TopLevelWindowInfo> WaitForWindow(pid_t pid) {
  std::optional<zel::TopLevelWindowInfo> window;
  WaitUntil(
      [&] {
        for (const zel::TopLevelWindowInfo& w : zel::EnumTopLevelWindows())
          if (w.processId == pid) window = w;
        return window.has_value() || zel::test::WaitExit(pid, 0ms).has_value();
      },
      60s);
  return window;
}

TEST(RealWindow, PreviewsTakesAPhotoFromItsCommandAndClosesNormally) {
  zel::test::TempFolder folder;
  Machine machine;
  std::string why;
  if (!machine.Prepare(folder.path(), &why)) {
    if (std::getenv("ZEL_REQUIRE_X_SERVER")) FAIL() << why;
    GTEST_SKIP() << why;
  }
  const fs::path &home = machine.home, &program = machine.program, &opened = machine.opened;

  ProgramGuard camera;
  camera.pid = zel::test::Spawn(program / "ZelCamera", {}, folder.path() / "zelcamera.log");
  ASSERT_GT(camera.pid, 0);
  const std::string log = "program output: " + (folder.path() / "zelcamera.log").string();

  // Its window appears among the machine's windows...
  const std::optional<zel::TopLevelWindowInfo> window = WaitForWindow(camera.pid);
  ASSERT_TRUE(window) << "the program ended; " << log;

  // ...and the camera's picture on the screen.
  const std::vector<cv::Mat> scene = SceneFrames();
  Shown shown;
  const bool previewing = WaitUntil(
      [&] {
        shown = FindPicture(GrabScreen(folder.path() / "screen.png"), scene);
        return shown.distance < kSamePicture;
      },
      60s);
  ASSERT_TRUE(previewing) << "closest picture on the screen is " << shown.distance << " away; " << log;

  // The photo command, sent to the window as the menu would run it.
  ASSERT_EQ(zel::SendWindowMessage(window->handle, WM_COMMAND, ID_CAPTURE_PHOTO, 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(opened) && !zel::test::ReadFile(opened).empty(); }, 30s)) << log;
  std::string photoPath = zel::test::ReadFile(opened);
  photoPath.pop_back();
  const fs::path photo = photoPath;
  EXPECT_EQ(photo.parent_path(), home / "Pictures");
  const cv::Mat picture = DecodeJpeg(photo);
  ASSERT_EQ(picture.cols, kVideoWidth);
  ASSERT_EQ(picture.rows, kVideoHeight);
  EXPECT_LT(DistanceToScene(picture, scene), kSamePicture);

  // The screen as the user sees it, for a person to look at.
  EXPECT_FALSE(GrabScreen(fs::path(ZEL_BUILD_DIR) / "zelcamera-xserver.png").empty());

  // A normal close: the program ends by itself and leaves its settings.
  ASSERT_EQ(zel::SendWindowMessage(window->handle, WM_CLOSE, 0, 0), 0);
  const std::optional<int> status = zel::test::WaitExit(camera.pid, 60s);
  ASSERT_TRUE(status) << log;
  camera.pid = -1;
  EXPECT_EQ(*status, 0) << log;
  const std::string settings = zel::test::ReadFile(program / "Config.xml");
  EXPECT_NE(settings.find("<Setting>"), std::string::npos);
  EXPECT_NE(settings.find("<DisplaySize>4</DisplaySize>"), std::string::npos) << settings;
  EXPECT_FALSE(zel::FindTopLevelWindow(window->title, window->processId));
}

// A desktop that ends its session signals its programs, as a terminal does
// when it goes or is interrupted: the program ends as when its window is
// closed, with exit status 0 and its settings written.
TEST(RealWindow, TheSignalsThatEndASessionCloseTheWindowAndKeepTheSettings) {
  zel::test::TempFolder folder;
  Machine machine;
  std::string why;
  if (!machine.Prepare(folder.path(), &why)) {
    if (std::getenv("ZEL_REQUIRE_X_SERVER")) FAIL() << why;
    GTEST_SKIP() << why;
  }
  const fs::path settingsFile = machine.program / "Config.xml";
  struct Case {
    const char* name;
    int number;
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(c.name);
    zel::test::WriteFile(settingsFile,
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Setting>\r\n  <DisplaySize>4</DisplaySize>\r\n"
                         "  <EffectNumber>5</EffectNumber>\r\n</Setting>\r\n");
    const fs::path output = folder.path() / (std::string("zelcamera-") + c.name + ".log");
    ProgramGuard camera;
    camera.pid = zel::test::Spawn(machine.program / "ZelCamera", {}, output);
    ASSERT_GT(camera.pid, 0);
    const std::string log = "program output: " + output.string();
    const std::optional<zel::TopLevelWindowInfo> window = WaitForWindow(camera.pid);
    ASSERT_TRUE(window) << "the program ended; " << log;
    // The program read its settings; the file goes, so that only the
    // program's writing them at its end can bring it back.
    fs::remove(settingsFile);
    ASSERT_EQ(kill(camera.pid, c.number), 0);
    const std::optional<int> status = zel::test::WaitExit(camera.pid, 60s);
    ASSERT_TRUE(status) << log;
    camera.pid = -1;
    EXPECT_EQ(*status, 0) << log;
    ASSERT_TRUE(fs::exists(settingsFile)) << log;
    const std::string settings = zel::test::ReadFile(settingsFile);
    EXPECT_NE(settings.find("<EffectNumber>5</EffectNumber>"), std::string::npos) << settings;
    EXPECT_FALSE(zel::FindTopLevelWindow(window->title, window->processId));
  }
}

}  // namespace

namespace {

// Where on the screen the emulated camera's picture is shown (found by its
// colour bars), and how far what is shown there is from the emulator's frame
// of the sequence number it spells.
// The camera's full-range JPEG colours are shown as filmed: its frames come
// out within this of the emulator's frame, about 1 here (12 when they were
// shown stretched); another picture is 40 and more away.
constexpr double kSameEmulatedPicture = 4;
Shown FindEmulatedPicture(const cv::Mat& screen) {
  if (screen.cols < kVideoWidth || screen.rows < kVideoHeight) return {};
  std::vector<std::uint8_t> first = zel::RenderEmucamFrame(0, kVideoWidth, kVideoHeight);
  const cv::Mat bars(kVideoHeight, kVideoWidth, CV_8UC3, first.data());
  cv::Mat screenGrey, barsGrey, match;
  cv::cvtColor(screen, screenGrey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(bars, barsGrey, cv::COLOR_BGR2GRAY);
  cv::matchTemplate(screenGrey, barsGrey, match, cv::TM_SQDIFF);
  cv::Point at;
  cv::minMaxLoc(match, nullptr, nullptr, &at, nullptr);
  const cv::Rect where(at.x, at.y, kVideoWidth, kVideoHeight);
  const cv::Mat shown = screen(where).clone();
  // The sequence number's cells along the bottom band.
  std::uint32_t sequence = 0;
  for (int cell = 0; cell < zel::kEmucamSequenceBits; ++cell) {
    const cv::Vec3b p = shown.at<cv::Vec3b>(kVideoHeight - kVideoHeight / 8,
                                            (2 * cell + 1) * kVideoWidth / (2 * zel::kEmucamSequenceBits));
    sequence = sequence * 2 + ((p[0] + p[1] + p[2]) / 3 >= 128 ? 1 : 0);
  }
  std::vector<std::uint8_t> expected = zel::RenderEmucamFrame(sequence, kVideoWidth, kVideoHeight);
  return {where, Distance(shown, cv::Mat(kVideoHeight, kVideoWidth, CV_8UC3, expected.data()))};
}

}  // namespace

// The program on a machine whose camera is a USB camera (emulated at the
// system-call boundary, behind a recorded sysfs tree; another maker's camera
// beside it) and whose microphone is an ALSA device: the preview on the
// screen, a photo, the camera pulled out and plugged in again, a normal close.
TEST(RealWindow, AUsbCameraPreviewsIsPulledOutAndPluggedInAgain) {
  zel::test::TempFolder folder;
  Machine machine;
  std::string why;
  if (!machine.Prepare(folder.path(), &why)) {
    if (std::getenv("ZEL_REQUIRE_X_SERVER")) FAIL() << why;
    GTEST_SKIP() << why;
  }
  // No virtual devices: the USB camera and the ALSA microphone only.
  fs::create_directories(machine.root / "devices" / "virtual");
  zel::test::SysfsFixture sysfs;
  zel::test::SysfsNode node;
  node.node = node.devname = "video42";
  node.name = node.productName = "Zel USB2.0 Camera";
  node.vendor = CAMERA_VENDOR_ID;
  sysfs.Add(node);
  // And another maker's, so that the machine keeps a camera while ours is out.
  zel::test::SysfsNode other;
  other.node = other.devname = "video43";
  other.name = other.productName = "Other Maker Webcam";
  other.vendor = "046d";
  other.usbDevice = "1-3";
  other.interfaceFolder = "1-3:1.0";
  sysfs.Add(other);
  const fs::path config = folder.path() / "camera.conf";
  const auto configure = [&](const std::string& settings) {
    zel::test::WriteFile(config, "[/dev/video42]\ncard=Zel USB2.0 Camera\n" + settings +
                                     "[/dev/video43]\ncard=Other Maker Webcam\n");
  };
  configure("");
  zel::test::ScopedAlsaMicrophone microphone(10);
  SetEnv("ZEL_UDEV_SOCKET_DIR", (folder.path() / "udev").string());
  fs::create_directories(folder.path() / "udev");
  SetEnv("ZEL_EMUCAM_CONFIG", config.string());

  ProgramGuard camera;
  {
    // The emulator goes into the program only.
    SetEnv("LD_PRELOAD", ZEL_EMUCAM_LIBRARY);
    const std::string asan = std::getenv("ASAN_OPTIONS");
    SetEnv("ASAN_OPTIONS", asan + ":verify_asan_link_order=0");
    camera.pid = zel::test::Spawn(machine.program / "ZelCamera", {}, folder.path() / "zelcamera.log");
    unsetenv("LD_PRELOAD");
    SetEnv("ASAN_OPTIONS", asan);
  }
  ASSERT_GT(camera.pid, 0);
  const std::string log = "program output: " + (folder.path() / "zelcamera.log").string();
  const std::optional<zel::TopLevelWindowInfo> window = WaitForWindow(camera.pid);
  ASSERT_TRUE(window) << "the program ended; " << log;

  // The USB camera's picture on the screen.
  Shown shown;
  const auto previewing = [&] {
    return WaitUntil(
        [&] {
          shown = FindEmulatedPicture(GrabScreen(folder.path() / "screen.png"));
          return shown.distance < kSameEmulatedPicture;
        },
        60s);
  };
  const bool shownFirst = previewing();
  // The screen as the user sees it, for a person to look at (also when the picture is not there).
  EXPECT_FALSE(GrabScreen(fs::path(ZEL_BUILD_DIR) / "zelcamera-usbcamera.png").empty());
  ASSERT_TRUE(shownFirst) << "closest picture on the screen is " << shown.distance << " away; "
                          << zel::test::ReadFile(folder.path() / "zelcamera.log");

  // A photo of it.
  ASSERT_EQ(zel::SendWindowMessage(window->handle, WM_COMMAND, ID_CAPTURE_PHOTO, 0), 0);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(machine.opened) && !zel::test::ReadFile(machine.opened).empty(); }, 30s))
      << log;
  std::string photoPath = zel::test::ReadFile(machine.opened);
  photoPath.pop_back();
  const cv::Mat photo = DecodeJpeg(photoPath);
  ASSERT_EQ(photo.cols, kVideoWidth);
  ASSERT_EQ(photo.rows, kVideoHeight);
  EXPECT_LT(FindEmulatedPicture(photo).distance, kSameEmulatedPicture);

  // Pulled out: the picture stops changing, the program stays. The program
  // says its graph stopped in the shared ini file (the value it writes at
  // every stop), which the test clears first.
  const std::u16string ini = u"C:\\WINDOWS\\system32\\camera.ini";
  ASSERT_TRUE(zel::WritePrivateProfileString(u"Info", u"value", u"0", ini));
  configure("unplug=1\n");
  zel::test::SendUdevEvent(folder.path() / "udev", "remove", "video4linux", "/dev/video42");
  ASSERT_TRUE(zel::test::WaitUntil([&] { return zel::GetPrivateProfileString(u"Info", u"value", u"", ini) == u"1008"; }))
      << "the program did not stop its graph; " << log;
  const cv::Mat still = GrabScreen(folder.path() / "screen.png");
  // The stretch of time in which the picture must not move (a camera shows
  // fifteen frames in it), not a wait for anything.
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(Distance(still, GrabScreen(folder.path() / "screen.png")), 0.5) << "the picture still moves";
  EXPECT_FALSE(zel::test::WaitExit(camera.pid, 0ms).has_value()) << log;

  // Plugged in again: the program previews it again by itself.
  configure("");
  zel::test::SendUdevEvent(folder.path() / "udev", "add", "video4linux", "/dev/video42");
  ASSERT_TRUE(previewing()) << "closest picture on the screen is " << shown.distance << " away; " << log;

  ASSERT_EQ(zel::SendWindowMessage(window->handle, WM_CLOSE, 0, 0), 0);
  const std::optional<int> status = zel::test::WaitExit(camera.pid, 60s);
  ASSERT_TRUE(status) << log;
  camera.pid = -1;
  EXPECT_EQ(*status, 0) << log;
}
