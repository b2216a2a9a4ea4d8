// Recording in the camera application, in this process on the offscreen
// platform: the save-file dialog answered by a recorder, the virtual camera
// and microphone through the installed MPEG-4 compressor into an AVI file,
// which is then read back and decoded as a player would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/mainframe.h"
#include "app/tests/apptest.h"
#include "app/resource.h"
#include "app/settings.h"
#include "app/zelcameraapp.h"
#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/media/capture.h"
#include "platform/media/tests/aviprobe.h"
#include "platform/setupapi/install.h"
#include "platform/shell/shellopen.h"
#include "platform/testsupport/fontcacheleak.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"

namespace {

namespace fs = std::filesystem;
using apptest::App;
using apptest::Pump;
using apptest::RegisterFilter;
using apptest::SetEnv;
using namespace std::chrono_literals;

// A machine with the package's filters registered; the codec only when a test installs it.
class Recording : public testing::Test {
 protected:
  void SetUp() override {
    App();
    fs::create_directories(m_folder.path() / "program");
    fs::create_directories(m_folder.path() / "home");
    setenv("HOME", (m_folder.path() / "home").c_str(), 1);
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelFilter.dll");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelReversal.dll");
  }
  void TearDown() override {
    if (m_app) {
      if (CMainFrame* frame = m_app->MainFrame()) frame->close();
      m_app->ExitInstance();
      m_app.reset();
    }
    zel::CameraSettings = zel::CameraSettingsRecord{};
  }
  // What Install's codec step does: the package's INF, installed.
  void InstallCodec() {
    ASSERT_TRUE(zel::InstallInfSection(fs::path(ZEL_PACKAGE_APP_DIR) / "mpeg4acm.inf", u"DefaultInstall", 132));
  }
  void Device(const std::string& id, const std::string& text) {
    const fs::path folder = m_root.path() / "devices" / "virtual";
    fs::create_directories(folder);
    zel::test::WriteFile(folder / (id + ".ini"), text);
  }
  void StartPreviewing() {
    std::u16string folder = zel::PathToWide(m_folder.path() / "program");
    folder += u'/';
    m_app = std::make_unique<CZelCameraApp>(folder);
    ASSERT_TRUE(m_app->InitInstance());
    ASSERT_TRUE(Pump([&] { return Frame().State() == Previewing && !Frame().View()->LastFrame().isNull(); }));
  }
  CMainFrame& Frame() { return *m_app->MainFrame(); }
  // The recording command with `file` chosen in its dialog.
  void StartRecording(const fs::path& file) {
    m_dialogs.Answer(zel::PathToWide(file));
    ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_START));
    ASSERT_EQ(Frame().State(), Capturing) << Messages();
  }
  // What the camera's pin counted since its graph last ran: frames delivered,
  // and frames the sensor made that were not (a busy machine took too long).
  struct Counts {
    long delivered = 0, dropped = 0;
  };
  Counts CameraCounts() {
    zel::ComPtr<IEnumPins> pins;
    zel::ComPtr<IPin> pin;
    zel::ComPtr<IAMDroppedFrames> counts;
    ULONG fetched = 0;
    Counts c;
    if (Frame().VideoCaptureFilter() && SUCCEEDED(Frame().VideoCaptureFilter()->EnumPins(pins.GetAddressOf())) &&
        pins->Next(1, pin.GetAddressOf(), &fetched) == S_OK &&
        SUCCEEDED(pin->QueryInterface(IID_IAMDroppedFrames, counts.GetVoidAddressOf()))) {
      counts->GetNumNotDropped(&c.delivered);
      counts->GetNumDropped(&c.dropped);
    }
    return c;
  }
  long Delivered() { return CameraCounts().delivered; }
  // Records until `frames` more frames left the camera: each went through
  // the whole chain, the file's writer too, before the next one was taken.
  void RecordFrames(long frames) {
    const long from = Delivered();
    ASSERT_TRUE(Pump([&] { return Delivered() >= from + frames; })) << Delivered() << " of " << from + frames;
  }
  void StopRecording() {
    ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_STOP));
    EXPECT_EQ(Frame().State(), Previewing);
    EXPECT_FALSE(Frame().Recording());
  }
  std::string Messages(std::size_t from = 0) const {
    std::string all;
    const auto shown = m_boxes.Shown();
    for (std::size_t i = from; i < shown.size(); ++i) {
      const auto& box = shown[i];
      all += zel::Utf16ToUtf8(box.text);
      all += '\n';
    }
    return all;
  }
  fs::path File(const char* name) const { return m_folder.path() / name; }

  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_folder;
  zel::MessageBoxRecorder m_boxes;
  zel::ShellOpenRecorder m_opened;
  zel::FileDialogRecorder m_dialogs;
  std::unique_ptr<CZelCameraApp> m_app;
};

TEST_F(Recording, ThreeSecondsOfMpeg4VideoAndSoundThatStayTogether) {
  InstallCodec();
  StartPreviewing();
  const fs::path file = File("three seconds.avi");
  const auto started = std::chrono::steady_clock::now();
  StartRecording(file);
  const Counts first = CameraCounts();
  ASSERT_NE(Frame().Compressor(), nullptr);
  // The dialog asked for an AVI file, without the read-only box or an overwrite question.
  ASSERT_EQ(m_dialogs.Asked().size(), 1u);
  EXPECT_EQ(m_dialogs.Asked()[0].filter, u"AVI File(*.avi)|*.avi||");
  EXPECT_EQ(m_dialogs.Asked()[0].flags, zel::OFN_HIDEREADONLY);

  // While recording the Capture menu offers only the stop command, and the status pane says so.
  QMenu* capture = Frame().menuBar()->actions()[2]->menu();
  ASSERT_NE(capture, nullptr);
  emit capture->aboutToShow();
  EXPECT_FALSE(Frame().Command(ID_CAPTURE_START)->isEnabled());
  EXPECT_TRUE(Frame().Command(ID_CAPTURE_STOP)->isEnabled());
  EXPECT_FALSE(Frame().Command(ID_CAPTURE_PHOTO)->isEnabled());
  EXPECT_FALSE(Frame().Command(ID_VIDEO_DEVICE_FIRST)->isEnabled());
  EXPECT_TRUE(Pump([&] { return Frame().StatusPane()->text() == QStringLiteral("Capture"); }));

  // About three seconds of it. The file is checked against the camera's own
  // clock: the frames its sensor made meanwhile, whether delivered or dropped
  // (a busy machine makes starting and stopping slower than the recording).
  Pump([&] { return std::chrono::steady_clock::now() - started >= 3000ms; });
  const Counts last = CameraCounts();
  StopRecording();
  const long dropped = last.dropped - first.dropped;
  const double seconds = (last.delivered + last.dropped - first.delivered - first.dropped) / 30.0;
  // The preview comes back.
  const QImage before = Frame().View()->LastFrame();
  EXPECT_TRUE(Pump([&] { return Frame().View()->LastFrame() != before; }));
  EXPECT_TRUE(Messages().empty()) << Messages();

  const zel::test::AviProbe avi = zel::test::ProbeAvi(file);
  ASSERT_TRUE(avi.opened);
  EXPECT_EQ(avi.format, "avi");
  const zel::test::AviStream* video = avi.Find(AVMEDIA_TYPE_VIDEO);
  const zel::test::AviStream* audio = avi.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(video->codec, AV_CODEC_ID_MSMPEG4V2);
  EXPECT_EQ(video->tag, MKTAG('M', 'P', '4', '2'));
  EXPECT_EQ(video->width, 640);
  EXPECT_EQ(video->height, 480);
  // About 90 frames: 30 a second for as long as the recording ran.
  EXPECT_GE(video->packets, 80);
  EXPECT_NEAR(static_cast<double>(video->packets), seconds * 30, 6);
  EXPECT_EQ(video->decodeErrors, 0);
  // Only repeats of a frame are empty: one stands for each frame the camera
  // had to drop on a busy machine, and a few for the moments of starting and stopping.
  EXPECT_GE(video->decoded, video->packets - 3 - dropped) << dropped << " dropped";
  EXPECT_EQ(audio->codec, AV_CODEC_ID_PCM_S16LE);
  EXPECT_NEAR(audio->seconds, seconds, 0.2);
  EXPECT_NEAR(audio->seconds, video->seconds, 0.1);
}

TEST_F(Recording, WhatTheMachineHasDecidesTheStreams) {
  struct Case {
    const char* what;
    const char* devices[2];  // device files; null: the built-in camera and microphone
    bool codec;
    bool existing;  // the chosen file is there already
    AVCodecID video;
    bool audio;
    const char* said;  // the messages shown
  };
  const Case cases[] = {
      {"an existing file is written into", {nullptr, nullptr}, true, true, AV_CODEC_ID_MSMPEG4V2, true, ""},
      {"without the codec the picture is recorded as it comes", {nullptr, nullptr}, false, false,
       AV_CODEC_ID_RAWVIDEO, true, ""},
      {"no microphone, no sound", {"kind=camera\nname=Cam\n", nullptr}, true, false, AV_CODEC_ID_MSMPEG4V2, false,
       "Can't find Mic device!!!\n"},
      {"an interleaved camera records no sound",
       {"kind=camera\nname=Cam\ninterleaved=1\n", "kind=microphone\nname=Mic\n"}, true, false,
       AV_CODEC_ID_MSMPEG4V2, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t shownBefore = m_boxes.Shown().size();
    zel::test::ScopedPlatformRoot root;
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelFilter.dll");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelReversal.dll");
    if (c.codec) InstallCodec();
    if (c.devices[0]) {
      const fs::path folder = root.path() / "devices" / "virtual";
      fs::create_directories(folder);
      zel::test::WriteFile(folder / "cam.ini", c.devices[0]);
      if (c.devices[1]) zel::test::WriteFile(folder / "mic.ini", c.devices[1]);
    }
    const fs::path file = File("case.avi");
    fs::remove(file);
    if (c.existing) zel::test::WriteFile(file, std::string(3 << 20, 'x'));
    StartPreviewing();
    StartRecording(file);
    RecordFrames(30);
    StopRecording();
    const zel::test::AviProbe avi = zel::test::ProbeAvi(file);
    ASSERT_TRUE(avi.opened);
    const zel::test::AviStream* video = avi.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, c.video);
    EXPECT_GT(video->decoded, 15);
    EXPECT_EQ(video->decodeErrors, 0);
    EXPECT_EQ(avi.Find(AVMEDIA_TYPE_AUDIO) != nullptr, c.audio);
    // The file ends where the recording does: nothing of the old file is left.
    if (c.existing) {
      EXPECT_LT(fs::file_size(file), 3u << 20);
    }
    EXPECT_EQ(Messages(shownBefore), c.said);
    Frame().close();
    m_app->ExitInstance();
    m_app.reset();
  }
}

TEST_F(Recording, AMicrophonePluggedInAfterAStartWithoutOneIsRecorded) {
  Device("cam", "kind=camera\nname=Cam\n");
  InstallCodec();
  StartPreviewing();
  EXPECT_EQ(Messages(), "Can't find Mic device!!!\n");
  EXPECT_FALSE(Frame().WantAudio());
  Device("mic", "kind=microphone\nname=Desk microphone\n");
  ASSERT_TRUE(Pump([&] { return Frame().Command(ID_AUDIO_DEVICE_FIRST) != nullptr; }));
  ASSERT_TRUE(Frame().RunCommand(ID_AUDIO_DEVICE_FIRST));
  ASSERT_TRUE(Pump([&] { return Frame().State() == Previewing; }));
  ASSERT_NE(Frame().AudioCaptureFilter(), nullptr);
  const fs::path file = File("with sound.avi");
  StartRecording(file);
  RecordFrames(30);
  StopRecording();
  const zel::test::AviProbe avi = zel::test::ProbeAvi(file);
  ASSERT_TRUE(avi.opened);
  ASSERT_NE(avi.Find(AVMEDIA_TYPE_VIDEO), nullptr);
  const zel::test::AviStream* audio = avi.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec, AV_CODEC_ID_PCM_S16LE);
  EXPECT_GT(audio->seconds, 0.5);
  EXPECT_EQ(Messages(), "Can't find Mic device!!!\n");
}

TEST_F(Recording, AnUnpluggedCameraLeavesAPlayableFile) {
  Device("cam", "kind=camera\nname=Desk camera\n");
  Device("cam2", "kind=camera\nname=Spare camera\n");  // so that the program goes on without the first
  Device("mic", "kind=microphone\nname=Desk microphone\n");
  InstallCodec();
  StartPreviewing();
  const fs::path file = File("unplugged.avi");
  StartRecording(file);
  RecordFrames(45);
  fs::remove(m_root.path() / "devices" / "virtual" / "cam.ini");
  EXPECT_TRUE(Pump([&] { return Frame().State() == Stopped; }));
  const zel::test::AviProbe avi = zel::test::ProbeAvi(file);
  ASSERT_TRUE(avi.opened);
  const zel::test::AviStream* video = avi.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  EXPECT_GT(video->decoded, 20);
  EXPECT_EQ(video->decodeErrors, 0);
  ASSERT_NE(avi.Find(AVMEDIA_TYPE_AUDIO), nullptr);
  EXPECT_NEAR(avi.Find(AVMEDIA_TYPE_AUDIO)->seconds, video->seconds, 0.15);

  // Plugged in again: the preview comes back, and the status pane no longer says it records.
  Device("cam", "kind=camera\nname=Desk camera\n");
  ASSERT_TRUE(Pump([&] { return Frame().State() == Previewing; }));
  EXPECT_FALSE(Frame().Recording());
  EXPECT_TRUE(Pump([&] { return Frame().StatusPane()->text() == QStringLiteral("DUV2.0 ED IDORUV"); }))
      << Frame().StatusPane()->text().toStdString();
}

// A disk with room for a few seconds only: the recording ends when the disk
// is full, holding all that the disk could take, playable; the user is told
// once, in the language file's words, and the preview runs again.
TEST_F(Recording, AFullDiskEndsTheRecordingWithAllItHeldSaysSoAndPreviewsAgain) {
  const char* const said = "The disk is full, said the language file.";
  fs::create_directories(m_folder.path() / "program" / "Language");
  for (const char* name : {"English.xml", "Chinese.xml"})
    zel::test::WriteFile(m_folder.path() / "program" / "Language" / name,
                         std::string("<Language ID=\"") + (name[0] == 'E' ? "0409" : "0804") +
                             "\"><Messages><DiskFull>" + said + "</DiskFull></Messages></Language>");
  struct Case {
    const char* what;
    bool codec;
    std::uintmax_t disk;
    std::uintmax_t lastChunk;  // the most the disk may keep unused: a chunk that did not fit
  };
  const Case cases[] = {
      // Uncompressed frames fill the disk fast.
      {"uncompressed", false, 6u << 20, 640 * 480 * 3 + (64u << 10)},
      // Compressed: with a little more than the file's first MiB free, the
      // recording holds what the disk could take, not a header alone.
      {"compressed", true, 1'150'000, 64u << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.codec) InstallCodec();
    StartPreviewing();
    const std::size_t shownBefore = m_boxes.Shown().size();
    const fs::path file = File(c.codec ? "full compressed.avi" : "full.avi");
    {
      zel::test::FileSizeLimit disk(c.disk);
      StartRecording(file);
      ASSERT_EQ(Frame().Compressor() != nullptr, c.codec);
      EXPECT_TRUE(Pump([&] { return !Frame().Recording() && Frame().State() == Previewing; }, 60'000ms))
          << Messages(shownBefore);
    }
    // The preview runs again, the status pane with it, and the message came once.
    EXPECT_TRUE(apptest::PumpNewFrames([&] { return Frame().View()->LastFrame(); }));
    EXPECT_TRUE(Pump([&] { return Frame().StatusPane()->text() == QStringLiteral("DUV2.0 ED IDORUV"); }))
        << Frame().StatusPane()->text().toStdString();
    EXPECT_EQ(Messages(shownBefore), std::string(said) + "\n");

    const std::uintmax_t size = fs::file_size(file);
    EXPECT_LE(size, c.disk);
    EXPECT_GT(size, c.disk - c.lastChunk);
    const zel::test::AviProbe avi = zel::test::ProbeAvi(file);
    ASSERT_TRUE(avi.opened);
    const zel::test::AviStream* video = avi.Find(AVMEDIA_TYPE_VIDEO);
    const zel::test::AviStream* audio = avi.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codec, c.codec ? AV_CODEC_ID_MSMPEG4V2 : AV_CODEC_ID_RAWVIDEO);
    EXPECT_GE(video->decoded, c.codec ? 30 : 3);
    EXPECT_EQ(video->decodeErrors, 0);
    // Picture and sound of the same length: the file was ended with all it held.
    EXPECT_NEAR(audio->seconds, video->seconds, 0.15);
    Frame().close();
    m_app->ExitInstance();
    m_app.reset();
  }
}

// A recording that cannot start (its file cannot be made there) says so and
// leaves the preview running with every command back, as after a stop; the
// targets fail for root too.
TEST_F(Recording, AFailedStartSaysSoAndPreviewsAgain) {
  StartPreviewing();
  zel::test::WriteFile(File("plain file"), "not a folder");
  const struct {
    const char* what;
    fs::path target;
  } cases[] = {
      {"a file of the kernel's process folder", "/proc/x.avi"},
      {"a folder that is a file", File("plain file") / "x.avi"},
  };
  QMenu* capture = Frame().menuBar()->actions()[2]->menu();
  ASSERT_NE(capture, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t shownBefore = m_boxes.Shown().size();
    m_dialogs.Answer(zel::PathToWide(c.target));
    ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_START));
    EXPECT_EQ(Messages(shownBefore), "Preassign File Space Failed！\n");
    EXPECT_EQ(Frame().State(), Previewing);
    EXPECT_FALSE(Frame().Recording());
    EXPECT_TRUE(apptest::PumpNewFrames([&] { return Frame().View()->LastFrame(); }));
    emit capture->aboutToShow();
    for (UINT id : {ID_CAPTURE_START, ID_CAPTURE_PHOTO, ID_OPTION_CONFIG, ID_OPTION_EFFECT, ID_VIDEO_DEVICE_FIRST})
      EXPECT_TRUE(Frame().Command(id)->isEnabled()) << id;
    EXPECT_FALSE(Frame().Command(ID_CAPTURE_STOP)->isEnabled());
    EXPECT_FALSE(fs::exists(c.target));
  }
}

}  // namespace
