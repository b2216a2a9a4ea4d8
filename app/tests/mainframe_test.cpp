// The camera application in this process, on the offscreen platform: start-up
// against a fresh machine with the package's filters registered, the preview
// through the real graph and filters, photos, and the failures a user meets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

#include <fcntl.h>
#include <stdio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <thread>

#include "app/childview.h"
#include "app/mainframe.h"
#include "app/tests/apptest.h"
#include "app/resource.h"
#include "app/settings.h"
#include "app/zelcameraapp.h"
#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/tests/devicegraph.h"
#include "platform/shell/inifile.h"
#include "platform/shell/toplevelwindows.h"
#include "platform/shell/shellopen.h"
#include "platform/testsupport/fontcacheleak.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/qtext.h"

namespace {

namespace fs = std::filesystem;
using apptest::App;
using apptest::Pump;
using apptest::RegisterFilter;
using apptest::SetEnv;
using namespace std::chrono_literals;

// A machine with the package installed, a program folder of its own (the
// package's languages and picture frames, its own Config.xml) and a home.
class CameraApp : public testing::Test {
 protected:
  void SetUp() override {
    App();
    fs::create_directories(m_folder.path() / "program");
    fs::create_directories(m_folder.path() / "home");
    SetEnv("HOME", m_folder.path() / "home");
    SetEnv("XDG_CONFIG_HOME", m_folder.path() / "home" / ".config");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelFilter.dll");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelReversal.dll");
    fs::create_directory_symlink(fs::path(ZEL_PACKAGE_APP_DIR) / "Effects", Program() / "Effects");
  }
  void TearDown() override {
    if (m_app) {
      if (CMainFrame* frame = m_app->MainFrame()) frame->close();
      m_app->ExitInstance();
      m_app.reset();
    }
    zel::CameraSettings = zel::CameraSettingsRecord{};
  }

  fs::path Program() const { return m_folder.path() / "program"; }
  void WithLanguages() {
    fs::create_directory_symlink(fs::path(ZEL_PACKAGE_APP_DIR) / "Language", Program() / "Language");
  }
  // One virtual device file of the machine.
  void Device(const std::string& id, const std::string& text) {
    const fs::path folder = m_root.path() / "devices" / "virtual";
    fs::create_directories(folder);
    zel::test::WriteFile(folder / (id + ".ini"), text);
  }
  bool Start() {
    std::u16string folder = zel::PathToWide(Program());
    folder += u'/';
    m_app = std::make_unique<CZelCameraApp>(folder);
    return m_app->InitInstance();
  }
  CMainFrame& Frame() { return *m_app->MainFrame(); }
  bool WaitPreview() {
    return Pump([&] { return Frame().State() == Previewing && !Frame().View()->LastFrame().isNull(); });
  }
  std::vector<std::u16string> Messages() const {
    std::vector<std::u16string> texts;
    for (const auto& box : m_boxes.Shown()) texts.push_back(box.text);
    return texts;
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_folder;
  zel::MessageBoxRecorder m_boxes;
  zel::ShellOpenRecorder m_opened;
  std::unique_ptr<CZelCameraApp> m_app;
};

TEST_F(CameraApp, StartsOnTheVirtualCameraWithTheDefaultsAndPreviews) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(fs::file_size(Program() / "Config.xml"), 520u);
  EXPECT_EQ(zel::CameraSettings.FoldPath, zel::PathToWide(m_folder.path() / "home" / "Pictures") + u"/");
  // No language file: the built-in title; the menu keeps its own captions.
  EXPECT_EQ(Frame().windowTitle(), QStringLiteral("DUV2.0 ED IDORUV"));
  EXPECT_EQ(Frame().menuBar()->actions().size(), 4);  // the Help menu went
  ASSERT_TRUE(WaitPreview());
  EXPECT_EQ(Frame().View()->width(), 640);
  EXPECT_EQ(Frame().View()->height(), 480);
  // The Device menu lists the camera (checked) and the microphone.
  ASSERT_NE(Frame().Command(ID_VIDEO_DEVICE_FIRST), nullptr);
  EXPECT_TRUE(Frame().Command(ID_VIDEO_DEVICE_FIRST)->isChecked());
  ASSERT_NE(Frame().Command(ID_AUDIO_DEVICE_FIRST), nullptr);
  // The frame rate reaches the status pane (the built-in text: no language file).
  EXPECT_TRUE(Pump([&] { return Frame().StatusPane()->text() == QStringLiteral("DUV2.0 ED IDORUV"); }));
  EXPECT_TRUE(Messages().empty());

  Frame().close();
  EXPECT_EQ(Frame().State(), Stopped);
  EXPECT_EQ(zel::GetPrivateProfileString(u"Info", u"value", u"", u"C:\\WINDOWS\\system32\\camera.ini"), u"1008");
}

// The window's icon is the program's resource 128 with every size it holds,
// so the title bar and the task switcher each get a picture drawn for them.
TEST_F(CameraApp, TheWindowCarriesTheProgramIconInEverySize) {
  ASSERT_TRUE(Start());
  const QIcon icon = Frame().windowIcon();
  ASSERT_FALSE(icon.isNull());
  QList<int> sizes;
  for (const QSize& size : icon.availableSizes()) {
    EXPECT_EQ(size.width(), size.height());
    sizes.push_back(size.width());
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
  // Drawn, not blank: the small picture has opaque and clear pixels both.
  const QImage small = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(small.size(), QSize(16, 16));
  int opaque = 0, clear = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      opaque += qAlpha(small.pixel(x, y)) == 255;
      clear += qAlpha(small.pixel(x, y)) == 0;
    }
  EXPECT_GT(opaque, 64);
  EXPECT_GT(clear, 8);
}

TEST_F(CameraApp, LanguageFileGivesTheTitleAndTheStatusFormat) {
  WithLanguages();
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  EXPECT_NE(Frame().windowTitle(), QStringLiteral("DUV2.0 ED IDORUV"));
  // The status format takes the frame rate.
  EXPECT_TRUE(Pump([&] { return Frame().StatusPane()->text().contains(QRegularExpression("[1-9][0-9]*\\.[0-9]")); }))
      << Frame().StatusPane()->text().toStdString();
}

// Mean absolute difference of two B G R pictures of the same size.
double Distance(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

// The JPEG decoded to B G R rows bottom-up, as the frames are.
std::vector<BYTE> DecodeBottomUp(const fs::path& file, int* w, int* h) {
  const std::string bytes = zel::test::ReadFile(file);
  tjhandle tj = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  std::vector<BYTE> out;
  if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h, &subsampling,
                          &colorspace) == 0) {
    out.resize(static_cast<std::size_t>(*w) * *h * 3);
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data(), *w, *w * 3,
                      *h, TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
      out.clear();
  }
  tjDestroy(tj);
  return out;
}

TEST_F(CameraApp, PhotoIsTheFrameWithItsEffectsSavedAsJpegAndOpened) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  Frame().ApplyReversal(0, 1, 8);
  Frame().ApplyEffect(6);
  ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_PHOTO));
  ASSERT_TRUE(Pump([&] { return !m_opened.Opened().empty(); }));
  const fs::path photo = zel::WideToPath(m_opened.Opened()[0]);
  EXPECT_EQ(photo.parent_path(), m_folder.path() / "home" / "Pictures");
  // GCC's std::regex trips its own uninitialised-use warning under the sanitizer: Qt's matcher instead.
  const QRegularExpression name(QStringLiteral(R"(^\d{4}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_(0|[1-9]\d{0,2})\.jpg$)"));
  EXPECT_TRUE(name.match(QString::fromStdString(photo.filename().string())).hasMatch()) << photo;
  int w = 0, h = 0;
  const std::vector<BYTE> decoded = DecodeBottomUp(photo, &w, &h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  // The photo is the frame the grabber caught, effects and all.
  const CSampleGrabberCB& grabbed = Frame().Grabber();
  const std::vector<BYTE> frame(grabbed.m_pBuffer, grabbed.m_pBuffer + 640 * 480 * 3);
  EXPECT_LT(Distance(decoded, frame), 6.0);
}

TEST_F(CameraApp, LargerPhotoSizeIsScaledAndTwoQuickPhotosGiveTwoFiles) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  zel::CameraSettings.PhotoSize = 8;  // 1280 x 1024
  Frame().SetPhotoSize();
  ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_PHOTO));
  ASSERT_TRUE(Pump([&] { return m_opened.Opened().size() == 1; }));
  // Photos are named to the millisecond: the second is taken in a later one.
  const auto taken = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(zel::test::WaitUntil([&] { return std::chrono::system_clock::now() >= taken + 1ms; }));
  ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_PHOTO));
  ASSERT_TRUE(Pump([&] { return m_opened.Opened().size() == 2; }));
  EXPECT_NE(m_opened.Opened()[0], m_opened.Opened()[1]);
  int w = 0, h = 0;
  const std::vector<BYTE> decoded = DecodeBottomUp(zel::WideToPath(m_opened.Opened()[1]), &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 1024);
  EXPECT_FALSE(decoded.empty());
}

TEST_F(CameraApp, PreviewsWithAndWithoutThePreviewPinOfItsOwn) {
  // Without one the builder splits the capture stream and says so (0x4027E):
  // still a preview.
  for (const char* preview : {"0", "1"}) {
    SCOPED_TRACE(preview);
    zel::test::ScopedPlatformRoot root;
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelFilter.dll");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelReversal.dll");
    fs::create_directories(root.path() / "devices" / "virtual");
    zel::test::WriteFile(root.path() / "devices" / "virtual" / "cam.ini",
                         std::string("kind=camera\nname=Cam\npreview=") + preview + "\n");
    zel::test::WriteFile(root.path() / "devices" / "virtual" / "mic.ini", "kind=microphone\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitPreview());
    EXPECT_TRUE(Messages().empty());
    Frame().close();
    m_app->ExitInstance();
    m_app.reset();
  }
}

TEST_F(CameraApp, NoVideoDeviceSaysSoAndTheProgramEnds) {
  Device("mic", "kind=microphone\nname=Desk microphone\n");
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Pump([&] { return !Frame().isVisible(); }));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], u"Can't find device ! Please make sure device is connected and try again !");
}

TEST_F(CameraApp, ACameraOfAnotherVendorSpellingIsRefused) {
  Device("cam", "kind=camera\nname=Shouting camera\nvendor=5A4C\n");
  Device("mic", "kind=microphone\nname=Desk microphone\n");
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Pump([&] { return !Messages().empty(); }));
  EXPECT_EQ(Messages(), std::vector<std::u16string>{u"Create Input Filters Failed！"});
  EXPECT_EQ(Frame().State(), Stopped);
}

// A camera of this maker that the machine lists but that cannot be opened:
// another program holds it, or the user may not open it. Listed only while
// a test sets the failure its binding gives.
std::atomic<HRESULT> g_unusableCamera{S_OK};

TEST_F(CameraApp, ACameraHeldElsewhereOrNotAllowedIsExplainedAndTheProgramGoesOn) {
  static const bool registered = [] {
    zel::media::RegisterDeviceProvider([](REFGUID category) {
      std::vector<zel::media::DeviceEntry> entries;
      if (category != CLSID_VideoInputDeviceCategory || g_unusableCamera.load() == S_OK) return entries;
      zel::media::DeviceEntry e;
      e.category = category;
      e.friendlyName = u"Desk Camera";
      e.devicePath = u"\\\\?\\usb#vid_" CAMERA_VENDOR_ID u"&pid_0001&mi_00#1-1:1.0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
      e.displayName = u"@device:pnp:" + e.devicePath;
      e.bind = [](REFIID, void** object) {
        *object = nullptr;
        return g_unusableCamera.load();
      };
      entries.push_back(std::move(e));
      return entries;
    });
    return true;
  }();
  ASSERT_TRUE(registered);
  struct Case {
    HRESULT hr;
    const char16_t* message;
  };
  for (const Case& c : {Case{HRESULT_FROM_WIN32(ERROR_BUSY),
                             u"The camera \"Desk Camera\" is in use by another program. Close the program that is "
                             u"using it, then choose the camera again in the Device menu."},
                        Case{HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
                             u"You are not allowed to use the camera \"Desk Camera\". Add yourself to the \"video\" "
                             u"group (for example: sudo usermod -aG video $USER), then log out and log in again."}}) {
    SCOPED_TRACE(c.hr);
    Device("mic", "kind=microphone\nname=Desk microphone\n");
    g_unusableCamera = c.hr;
    const std::size_t seen = Messages().size();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Pump([&] { return Messages().size() >= seen + 2; }));
    const std::vector<std::u16string> all = Messages();
    EXPECT_EQ(std::vector<std::u16string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              (std::vector<std::u16string>{c.message, u"Create Input Filters Failed！"}));
    // The program stays, stopped, with the camera listed for another try.
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_EQ(Frame().State(), Stopped);
    ASSERT_NE(Frame().Command(ID_VIDEO_DEVICE_FIRST), nullptr);
    EXPECT_EQ(Frame().Command(ID_VIDEO_DEVICE_FIRST)->text(), QStringLiteral("Desk Camera"));
    g_unusableCamera = S_OK;
    TearDown();
  }
}

TEST_F(CameraApp, AStoredDisplaySizeOfSevenStillOpensSixForty) {
  zel::test::WriteFile(Program() / "Config.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Setting>\r\n  <DisplaySize>7</DisplaySize>\r\n"
                       "  <PhotoSize>9</PhotoSize>\r\n</Setting>\r\n");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  EXPECT_EQ(zel::CameraSettings.DisplaySize, 4);
  EXPECT_EQ(Frame().View()->width(), 640);
  EXPECT_EQ(Frame().View()->height(), 480);
  EXPECT_EQ(zel::CameraSettings.PhotoParam.width, 640);
}

TEST_F(CameraApp, AnEleventhCameraIsNotListedAndAnArrivalWhilePreviewingOnlyRelists) {
  for (int i = 0; i < 11; ++i) Device("cam" + std::to_string(10 + i), "kind=camera\nname=Camera " + std::to_string(i) + "\n");
  Device("zmic", "kind=microphone\nname=Desk microphone\n");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  for (UINT i = 0; i < 10; ++i) EXPECT_NE(Frame().Command(ID_VIDEO_DEVICE_FIRST + i), nullptr) << i;
  // Ten cameras, the separator, the microphone.
  const QMenu* devices = Frame().menuBar()->actions()[1]->menu();
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->actions().size(), 12);
  EXPECT_EQ(Frame().Command(ID_VIDEO_DEVICE_FIRST)->text(), QStringLiteral("Camera 0"));

  // Another camera arrives (sorted first): listed, the preview goes on untouched.
  IBaseFilter* const capture = Frame().VideoCaptureFilter();
  Device("cam00", "kind=camera\nname=New camera\n");
  ASSERT_TRUE(Pump([&] { return Frame().Command(ID_VIDEO_DEVICE_FIRST)->text() == QStringLiteral("New camera"); }));
  EXPECT_EQ(Frame().VideoCaptureFilter(), capture);
  EXPECT_EQ(Frame().State(), Previewing);
}

TEST_F(CameraApp, OnlyTheLossOfThePreviewedCameraStopsThePreview) {
  Device("cam1", "kind=camera\nname=Desk camera\n");
  Device("cam2", "kind=camera\nname=Spare camera\n");
  Device("mic", "kind=microphone\nname=Desk microphone\n");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  // The microphone's filter reports itself lost through the window's graph.
  const zel::ComPtr<IBaseFilter> microphone = zel::test::BindFirstDevice(CLSID_AudioInputDeviceCategory);
  ASSERT_TRUE(microphone);
  FILTER_INFO info{};
  ASSERT_EQ(Frame().VideoCaptureFilter()->QueryFilterInfo(&info), S_OK);
  ASSERT_NE(info.pGraph, nullptr);
  zel::ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(info.pGraph->QueryInterface(IID_IMediaEventSink, sink.GetVoidAddressOf()), S_OK);
  info.pGraph->Release();
  microphone->AddRef();  // the event's reference, which the window frees
  ASSERT_EQ(sink->Notify(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(microphone.Get()), 0), S_OK);
  const QImage before = Frame().View()->LastFrame();
  ASSERT_TRUE(Pump([&] { return Frame().View()->LastFrame() != before; }));
  EXPECT_EQ(Frame().State(), Previewing);

  // The previewed camera goes: the preview stops, the frame rate leaves the
  // status bar, and the Device menu lists the camera that is left.
  fs::remove(m_root.path() / "devices" / "virtual" / "cam1.ini");
  EXPECT_TRUE(Pump([&] { return Frame().State() == Stopped; }));
  EXPECT_TRUE(Frame().StatusPane()->text().isEmpty()) << Frame().StatusPane()->text().toStdString();
  for (const auto& m : Messages()) ADD_FAILURE() << zel::Utf16ToUtf8(m);
  EXPECT_TRUE(Pump([&] { return Frame().Command(ID_VIDEO_DEVICE_FIRST)->text() == QStringLiteral("Spare camera"); }));
  EXPECT_EQ(Frame().Command(ID_VIDEO_DEVICE_FIRST + 1), nullptr);
}

// The camera in use is unplugged: its last picture stays, greyed and dimmed,
// with the loss written across it in the language file's words. Plugged in
// again, it is that camera that previews again, not the one the machine kept.
TEST_F(CameraApp, AnUnpluggedCameraIsShownLostAndComesBackWhenPluggedIn) {
  Device("cam1", "kind=camera\nname=Desk camera\n");
  Device("cam2", "kind=camera\nname=Spare camera\n");
  Device("mic", "kind=microphone\nname=Desk microphone\n");
  fs::create_directories(Program() / "Language");
  for (const char* name : {"English.xml", "Chinese.xml"})
    zel::test::WriteFile(Program() / "Language" / name,
                         std::string("<Language ID=\"") + (name[0] == 'E' ? "0409" : "0804") +
                             "\"><Messages><CameraDisconnected>Gone</CameraDisconnected></Messages></Language>");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  // The second of the list, so that the first would be the one a plain arrival picks.
  ASSERT_TRUE(Frame().RunCommand(ID_VIDEO_DEVICE_FIRST + 1));
  ASSERT_TRUE(apptest::PumpNewFrames([&] { return Frame().View()->LastFrame(); }));
  ASSERT_TRUE(Frame().Command(ID_VIDEO_DEVICE_FIRST + 1)->isChecked());
  EXPECT_FALSE(Frame().View()->Disconnected());

  fs::remove(m_root.path() / "devices" / "virtual" / "cam2.ini");
  ASSERT_TRUE(Pump([&] { return Frame().State() == Stopped; }));
  EXPECT_TRUE(Frame().View()->Disconnected());
  EXPECT_EQ(Frame().View()->DisconnectedText(), QStringLiteral("Gone"));
  apptest::Settle();
  const QImage last = Frame().View()->LastFrame().convertToFormat(QImage::Format_RGB888);
  const QImage shown = Frame().View()->grab().toImage().convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(shown.size(), last.size());
  // Above the text: grey where the frame had colour, and darker.
  int coloured = 0;
  double lastLight = 0, shownLight = 0;
  for (int y = 8; y < 120; y += 8) {
    for (int x = 8; x < shown.width(); x += 16) {
      const QRgb was = last.pixel(x, y), now = shown.pixel(x, y);
      EXPECT_LE(std::abs(qRed(now) - qGreen(now)) + std::abs(qGreen(now) - qBlue(now)), 2) << x << "," << y;
      if (std::abs(qRed(was) - qGreen(was)) + std::abs(qGreen(was) - qBlue(was)) > 30) ++coloured;
      lastLight += qGray(was);
      shownLight += qGray(now);
    }
  }
  EXPECT_GT(coloured, 10);
  EXPECT_LT(shownLight, 0.7 * lastLight);
  // The text, white on the dimmed picture, in the middle only.
  const auto bright = [&](int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < shown.width(); ++x) n += qGray(shown.pixel(x, y)) > 200;
    return n;
  };
  EXPECT_GT(bright(shown.height() / 2 - 40, shown.height() / 2 + 40), 50);
  EXPECT_EQ(bright(0, shown.height() / 2 - 60), 0);

  // Plugged in again: that camera previews, live.
  Device("cam2", "kind=camera\nname=Spare camera\n");
  ASSERT_TRUE(Pump([&] { return Frame().State() == Previewing; }));
  EXPECT_EQ(Frame().Command(ID_VIDEO_DEVICE_FIRST)->text(), QStringLiteral("Desk camera"));
  EXPECT_FALSE(Frame().Command(ID_VIDEO_DEVICE_FIRST)->isChecked());
  EXPECT_TRUE(Frame().Command(ID_VIDEO_DEVICE_FIRST + 1)->isChecked());
  EXPECT_FALSE(Frame().View()->Disconnected());
  EXPECT_TRUE(apptest::PumpNewFrames([&] { return Frame().View()->LastFrame(); }));
  for (const auto& m : Messages()) ADD_FAILURE() << zel::Utf16ToUtf8(m);
}

// The Device menu's texts after the separator: the microphones listed.
std::vector<std::string> ListedMicrophones(CMainFrame& frame) {
  std::vector<std::string> names;
  for (UINT id = ID_AUDIO_DEVICE_FIRST; id < ID_AUDIO_DEVICE_FIRST + kMaxDevicesPerKind; ++id)
    if (const QAction* item = frame.Command(id)) names.push_back(item->text().toStdString());
  return names;
}

TEST_F(CameraApp, AMicrophonePluggedInOrPulledOutShowsInTheDeviceMenuAtOnce) {
  Device("cam", "kind=camera\nname=Desk camera\n");
  Device("mic1", "kind=microphone\nname=Desk microphone\n");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  IBaseFilter* const capture = Frame().VideoCaptureFilter();
  Device("mic2", "kind=microphone\nname=Headset\n");
  EXPECT_TRUE(Pump([&] { return ListedMicrophones(Frame()) == std::vector<std::string>{"Desk microphone", "Headset"}; }));
  fs::remove(m_root.path() / "devices" / "virtual" / "mic1.ini");
  EXPECT_TRUE(Pump([&] { return ListedMicrophones(Frame()) == std::vector<std::string>{"Headset"}; }));
  // The camera was not touched: the preview went on through it.
  EXPECT_EQ(Frame().VideoCaptureFilter(), capture);
  EXPECT_EQ(Frame().State(), Previewing);
  EXPECT_TRUE(Messages().empty());
}

// Both cameras leave at once (the folder of device files is swapped for one
// without them, so one reading of the list sees both gone): the no-camera
// message shows once, and broadcasts that arrive while it shows (its own
// event loop handles them) show no further box.
TEST_F(CameraApp, AfterTheNoCameraMessageDeviceBroadcastsChangeNothing) {
  Device("cam1", "kind=camera\nname=Desk camera\n");
  Device("cam2", "kind=camera\nname=Spare camera\n");
  Device("mic", "kind=microphone\nname=Desk microphone\n");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());

  static DEV_BROADCAST_DEVICEINTERFACE unplugged;
  unplugged.dbch_size = sizeof unplugged;
  unplugged.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  unplugged.dbcc_classguid = KSCATEGORY_CAPTURE;
  unplugged.dbcc_name = u"\\\\?\\usb#vid_" CAMERA_VENDOR_ID u"&pid_" CAMERA_PRODUCT_ID_A u"&mi_00#cam9#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  int boxes = 0;
  bool handledWhileShown = false;
  m_boxes.WhileShown([&] {
    if (++boxes > 1) return;  // a box from within the first one's loop
    for (int i = 0; i < 3; ++i)
      zel::PostMessage(Frame().Handle(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&unplugged));
    // Posted after them: once it has run, so have they.
    bool marked = false;
    QMetaObject::invokeMethod(&Frame(), [&] { marked = true; }, Qt::QueuedConnection);
    handledWhileShown = Pump([&] { return marked; });
  });

  const fs::path folder = m_root.path() / "devices" / "virtual", spare = m_root.path() / "devices" / "spare";
  fs::create_directories(spare);
  zel::test::WriteFile(spare / "mic.ini", "kind=microphone\nname=Desk microphone\n");
  ASSERT_EQ(renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE), 0) << errno;
  EXPECT_TRUE(Pump([&] { return !Frame().isVisible(); }));
  EXPECT_TRUE(handledWhileShown);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(Messages(), std::vector<std::u16string>{
                            u"Can't find device ! Please make sure device is connected and try again !"});
  m_boxes.WhileShown({});
}

TEST_F(CameraApp, APhotoThatCouldNotBeWrittenIsSaidAndNotOpened) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  const std::u16string album = zel::CameraSettings.FoldPath;
  zel::test::WriteFile(m_folder.path() / "a file", "not a folder");
  struct Case {
    const char* what;
    fs::path folder;
  };
  for (const Case& c : {Case{"the album folder is gone", m_folder.path() / "gone"},
                        Case{"a file stands where the folder was", m_folder.path() / "a file"}}) {
    SCOPED_TRACE(c.what);
    zel::CameraSettings.FoldPath = zel::PathToWide(c.folder) + u"/";
    const std::size_t seen = Messages().size();
    ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_PHOTO));
    ASSERT_TRUE(Pump([&] { return Messages().size() > seen; }));
    const std::vector<std::u16string> all = Messages();
    EXPECT_EQ(std::vector<std::u16string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              std::vector<std::u16string>{u"Can't write image\n"});
    EXPECT_TRUE(m_opened.Opened().empty()) << zel::Utf16ToUtf8(m_opened.Opened().front());
  }
  // Into the album again: written and opened.
  zel::CameraSettings.FoldPath = album;
  ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_PHOTO));
  ASSERT_TRUE(Pump([&] { return m_opened.Opened().size() == 1; }));
  EXPECT_TRUE(fs::exists(zel::WideToPath(m_opened.Opened()[0])));
}

TEST_F(CameraApp, OtherProgramsFindTheWindowByTitleAndSendItCommands) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  const auto window = zel::FindTopLevelWindow(zel::FromQString(Frame().windowTitle()), getpid());
  ASSERT_TRUE(window);
  // A command the window does not take now changes nothing; the photo command takes a photo.
  EXPECT_EQ(zel::SendWindowMessage(window->handle, WM_COMMAND, ID_CAPTURE_STOP, 0), 0);
  EXPECT_EQ(zel::SendWindowMessage(window->handle, WM_COMMAND, ID_CAPTURE_PHOTO, 0), 0);
  ASSERT_TRUE(Pump([&] { return m_opened.Opened().size() == 1; }));
  EXPECT_EQ(Frame().State(), Previewing);
  // Closing it from outside is a normal close: the window leaves the list.
  EXPECT_EQ(zel::SendWindowMessage(window->handle, WM_CLOSE, 0, 0), 0);
  ASSERT_TRUE(Pump([&] { return !Frame().isVisible(); }));
  EXPECT_EQ(Frame().State(), Stopped);
  EXPECT_FALSE(zel::FindTopLevelWindow(zel::FromQString(Frame().windowTitle()), getpid()));
}

TEST_F(CameraApp, AntiFlickerReachesTheSharedWordOnlyThroughACameraWithAnAmplifier) {
  struct Case {
    const char* what;
    const char* procamp;
    std::int32_t word;
  };
  for (const Case& c : {Case{"amplifier", "1", 1}, Case{"none", "0", 0}}) {
    SCOPED_TRACE(c.what);
    zel::test::ScopedPlatformRoot root;  // a shared area of its own
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelFilter.dll");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelReversal.dll");
    const fs::path folder = root.path() / "devices" / "virtual";
    fs::create_directories(folder);
    zel::test::WriteFile(folder / "cam.ini", std::string("kind=camera\nname=Cam\nprocamp=") + c.procamp + "\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitPreview());
    ASSERT_NE(Frame().AntiFlickerWord(), nullptr);
    EXPECT_EQ(*Frame().AntiFlickerWord(), c.word);
    Frame().ApplyAntiFlicker(1);
    EXPECT_EQ(*Frame().AntiFlickerWord(), c.word ? 2 : 0);
    Frame().close();
    m_app->ExitInstance();
    m_app.reset();
    zel::SharedMemory::Remove(u"ShareZovFlicker");
  }
}

TEST_F(CameraApp, TheCompanionSnapshotProgramIsToldThePhotoSize) {
  const fs::path out = m_folder.path() / "companion.txt";
  setenv("ZEL_COMPANION_SECONDS", "20", 1);
  const int companion = zel::test::StartProgram(ZEL_COMPANION_PROGRAM, {out.string()});
  ASSERT_GT(companion, 0);
  ASSERT_TRUE(Pump([] { return zel::FindTopLevelWindow(u"Capture Photo").has_value(); }));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  zel::CameraSettings.PhotoSize = 8;
  Frame().SetPhotoSize();
  kill(companion, SIGTERM);
  zel::test::WaitProgram(companion);
  EXPECT_EQ(zel::test::ReadFile(out), "3046 4 0\n3046 8 0\n");
}

TEST_F(CameraApp, ScreenshotWithAPictureFrameAndACaption) {
  WithLanguages();
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  zel::TextFormat format{};
  format.size = 92;
  format.effects = 1;  // bold
  format.height = 480;  // 24 points
  format.color = 0x0000FFFF;  // yellow
  const std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), format.faceName);
  EXPECT_TRUE(Frame().ApplyPhotoFrame(u"flower"));
  EXPECT_TRUE(Frame().ApplyText(u"Zel camera", format));
  // A frame made after the caption was set, shown.
  ASSERT_TRUE(apptest::PumpNewFrames([&] { return Frame().View()->LastFrame(); }));
  apptest::Settle();
  const QImage shot = Frame().grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString((fs::path(ZEL_BUILD_DIR) / "zelcamera-window.png").string())));
}

}  // namespace
