// The camera application on a machine with a USB camera and a microphone
// instead of the virtual devices: the package's own V4L2 and ALSA code runs
// unchanged against an emulated camera (the program re-runs itself with the
// emulator preloaded) and an ALSA capture device that plays a known file.
// In this process on the offscreen platform, so that menus, messages and
// frames can be read directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/mainframe.h"
#include "app/resource.h"
#include "app/settings.h"
#include "app/tests/apptest.h"
#include "app/zelcameraapp.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/media/graph.h"
#include "platform/media/tests/aviprobe.h"
#include "platform/setupapi/install.h"
#include "platform/shell/shellopen.h"
#include "platform/testsupport/alsatest.h"
#include "platform/testsupport/emucam/picture.h"
#include "platform/testsupport/emucam/preload.h"
#include "platform/testsupport/fontcacheleak.h"
#include "platform/testsupport/sysfsfixture.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/udevevents.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"

namespace {

namespace fs = std::filesystem;
using apptest::App;
using apptest::Pump;
using apptest::RegisterFilter;
using apptest::SetEnv;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 480;
constexpr char kCard[] = "Zel USB2.0 Camera";
// The emulated camera answers on a node the machine does not have.
constexpr char kNode[] = "/dev/video42";

// Which sensor frame a picture is: the bits of the bottom band, read at
// each cell's centre. -1 when a cell is neither dark nor bright.
long SequenceOf(const std::vector<std::uint8_t>& bgr, int width, int height) {
  long sequence = 0;
  const int y = height - height / 8;
  for (int cell = 0; cell < zel::kEmucamSequenceBits; ++cell) {
    const int x = (2 * cell + 1) * width / (2 * zel::kEmucamSequenceBits);
    const std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * width + x) * 3];
    const int level = (p[0] + p[1] + p[2]) / 3;
    if (level > 64 && level < 192) return -1;
    sequence = sequence * 2 + (level >= 192 ? 1 : 0);
  }
  return sequence;
}

// Mean absolute difference per channel from the emulator's frame of the
// same sequence; a large value when the picture is not one of its frames.
double DistanceToEmulatedFrame(const std::vector<std::uint8_t>& bgr, int width, int height) {
  const long sequence = SequenceOf(bgr, width, height);
  if (sequence < 0) return 1e9;
  const std::vector<std::uint8_t> expected = zel::RenderEmucamFrame(static_cast<std::uint32_t>(sequence), width, height);
  if (expected.size() != bgr.size()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < bgr.size(); ++i) sum += std::abs(int(bgr[i]) - int(expected[i]));
  return sum / static_cast<double>(bgr.size());
}
// Colour bars through 4:2:2 JPEG, YUY2 and the RGB converter: a frame of
// the emulator's comes out within this (about 1; 12 with its colours
// stretched); another picture does not.
constexpr double kSamePicture = 4.0;

// How far the emulator's eight bars in a B G R picture (top row first) are
// from the colours it filmed: the largest difference of a channel's mean over
// a patch at a bar's middle, well above the moving block.
double BarsOff(const std::vector<std::uint8_t>& bgr, int width, int height) {
  if (bgr.size() != static_cast<std::size_t>(width) * height * 3) return 1e9;
  double worst = 0;
  for (int bar = 0; bar < 8; ++bar) {
    const int cx = (2 * bar + 1) * width / 16, cy = height / 8;
    double sum[3] = {0, 0, 0};
    for (int y = cy - 2; y <= cy + 2; ++y)
      for (int x = cx - 2; x <= cx + 2; ++x)
        for (int k = 0; k < 3; ++k) sum[k] += bgr[(static_cast<std::size_t>(y) * width + x) * 3 + k];
    const zel::EmucamColor want = zel::kEmucamBars[bar];
    const int expected[3] = {want.b, want.g, want.r};
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(sum[k] / 25 - expected[k]));
  }
  return worst;
}

// Video frame `index` of a recording as a player shows it: MPEG-4 pictures
// are BT.601 studio range. Empty when the file has no such frame.
std::vector<std::uint8_t> RecordedFrame(const fs::path& file, int index, int* width, int* height) {
  std::vector<std::uint8_t> bgr;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return bgr;
  AVCodecContext* dec = nullptr;
  const int stream = avformat_find_stream_info(ctx, nullptr) >= 0
                         ? av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                         : -1;
  if (stream >= 0) {
    const AVCodecParameters* par = ctx->streams[stream]->codecpar;
    if (const AVCodec* codec = avcodec_find_decoder(par->codec_id)) {
      dec = avcodec_alloc_context3(codec);
      if (dec && (avcodec_parameters_to_context(dec, par) < 0 || avcodec_open2(dec, codec, nullptr) < 0))
        avcodec_free_context(&dec);
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int seen = 0;
  while (dec && bgr.empty() && av_read_frame(ctx, packet) >= 0) {
    if (packet->stream_index == stream && packet->size > 0 && avcodec_send_packet(dec, packet) == 0) {
      while (bgr.empty() && avcodec_receive_frame(dec, frame) == 0) {
        if (seen++ < index || frame->format != AV_PIX_FMT_YUV420P) continue;
        *width = frame->width;
        *height = frame->height;
        bgr.resize(static_cast<std::size_t>(frame->width) * frame->height * 3);
        for (int y = 0; y < frame->height; ++y) {
          for (int x = 0; x < frame->width; ++x) {
            const double luma = 255.0 / 219.0 * (frame->data[0][y * frame->linesize[0] + x] - 16.0);
            const double u = 255.0 / 224.0 * (frame->data[1][y / 2 * frame->linesize[1] + x / 2] - 128.0);
            const double v = 255.0 / 224.0 * (frame->data[2][y / 2 * frame->linesize[2] + x / 2] - 128.0);
            const double bgrValues[3] = {luma + 1.772 * u, luma - 0.344136 * u - 0.714136 * v, luma + 1.402 * v};
            for (int k = 0; k < 3; ++k)
              bgr[(static_cast<std::size_t>(y) * frame->width + x) * 3 + k] =
                  static_cast<std::uint8_t>(std::clamp(std::lround(bgrValues[k]), 0L, 255L));
          }
        }
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&dec);
  avformat_close_input(&ctx);
  return bgr;
}

std::vector<std::uint8_t> ToBgr(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(rgb.width()) * rgb.height() * 3);
  for (int y = 0; y < rgb.height(); ++y) {
    const uchar* line = rgb.constScanLine(y);
    for (int x = 0; x < rgb.width(); ++x) {
      std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * rgb.width() + x) * 3];
      p[0] = line[x * 3 + 2], p[1] = line[x * 3 + 1], p[2] = line[x * 3];
    }
  }
  return bgr;
}

std::vector<std::uint8_t> DecodeJpeg(const fs::path& file, int* width, int* height) {
  const std::string bytes = zel::test::ReadFile(file);
  tjhandle tj = tjInitDecompress();
  int sub = 0, space = 0;
  std::vector<std::uint8_t> bgr;
  if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), width, height, &sub,
                          &space) == 0) {
    bgr.resize(static_cast<std::size_t>(*width) * *height * 3);
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bgr.data(), *width, 0,
                      *height, TJPF_BGR, 0) != 0)
      bgr.clear();
  }
  tjDestroy(tj);
  return bgr;
}

// The 16-bit samples of an AVI file's audio stream, in order.
std::vector<std::int16_t> AudioSamples(const fs::path& file) {
  std::vector<std::int16_t> samples;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return samples;
  if (avformat_find_stream_info(ctx, nullptr) >= 0) {
    const int audio = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (audio >= 0 && av_read_frame(ctx, packet) >= 0) {
      if (packet->stream_index == audio) {
        const std::size_t at = samples.size();
        samples.resize(at + static_cast<std::size_t>(packet->size) / 2);
        std::memcpy(samples.data() + at, packet->data, static_cast<std::size_t>(packet->size) / 2 * 2);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&ctx);
  return samples;
}

// What a recording's sound is made of: silence where the file started late
// (the multiplexer's), then the microphone's file in order, where sound was
// lost silence as long as what was lost, and silence where the last moments
// were still on their way (the multiplexer's again).
struct RecordedSound {
  std::string fault;  // empty when the sound is made as above
  std::size_t lead = 0, tail = 0;
  std::size_t lost = 0;     // samples of the file the gaps stand for
  std::size_t silence = 0;  // samples of silence in the gaps
  std::size_t heard = 0;    // samples of the file
};

// Where `length` samples of `recorded` from `from` are in `played`, at or after `after`.
std::size_t FindInFile(const std::vector<std::int16_t>& recorded, std::size_t from, std::size_t length,
                       const std::vector<std::int16_t>& played, std::size_t after, std::size_t before) {
  for (std::size_t i = after; i + length <= played.size() && i <= before; ++i)
    if (std::equal(recorded.begin() + static_cast<std::ptrdiff_t>(from),
                   recorded.begin() + static_cast<std::ptrdiff_t>(from + length),
                   played.begin() + static_cast<std::ptrdiff_t>(i)))
      return i;
  return played.size();
}

RecordedSound Analyse(const std::vector<std::int16_t>& recorded, const std::vector<std::int16_t>& played) {
  RecordedSound r;
  const std::size_t n = recorded.size();
  std::size_t pos = 0;
  while (pos < n && recorded[pos] == 0) ++pos;
  r.lead = pos;
  const std::size_t probe = std::min<std::size_t>(4410, n - pos);
  if (probe == 0) {
    r.fault = "the recording is all silence";
    return r;
  }
  std::size_t file = FindInFile(recorded, pos, probe, played, 0, played.size());
  if (file == played.size()) {
    r.fault = "the recording's first sounds are nowhere in the microphone's file";
    return r;
  }
  for (;;) {
    while (pos < n && file < played.size() && recorded[pos] == played[file]) ++pos, ++file, ++r.heard;
    if (pos == n) return r;
    std::size_t zeros = 0;
    while (pos + zeros < n && recorded[pos + zeros] == 0) ++zeros;
    if (zeros == 0) {
      r.fault = "sample " + std::to_string(pos) + " is neither the file's next one nor silence";
      return r;
    }
    if (pos + zeros == n) {
      r.tail = zeros;
      return r;
    }
    // The file goes on where the world's sound had got to: as far on as the
    // silence is long, to the sample or two that the clock can tell.
    const std::size_t resumed = pos + zeros;
    const std::size_t length = std::min<std::size_t>(64, n - resumed);
    const std::size_t near = file + zeros;
    const std::size_t at = FindInFile(recorded, resumed, length, played, near > 4 ? near - 4 : 0, near + 4);
    if (at == played.size()) {
      r.fault = "after " + std::to_string(zeros) + " samples of silence at " + std::to_string(pos) +
                " the sound is not the file's as far on";
      return r;
    }
    r.lost += at - file;
    r.silence += zeros;
    pos = resumed;
    file = at;
  }
}

// A machine whose only camera is the emulated USB camera (behind a recorded
// sysfs tree) and whose only microphone is the ALSA test device; the
// package's filters registered as its setup does.
class RealDevices : public testing::Test {
 protected:
  void SetUp() override {
    App();
    fs::create_directories(m_folder.path() / "program");
    fs::create_directories(m_folder.path() / "home");
    fs::create_directories(m_folder.path() / "udev");
    // No virtual devices at all.
    fs::create_directories(m_root.path() / "devices" / "virtual");
    SetEnv("HOME", m_folder.path() / "home");
    SetEnv("XDG_CONFIG_HOME", m_folder.path() / "home" / ".config");
    SetEnv("ZEL_UDEV_SOCKET_DIR", m_folder.path() / "udev");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelFilter.dll");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelReversal.dll");
    AddCamera("video42", CAMERA_VENDOR_ID, kCard);
    Configure("");
  }
  void TearDown() override {
    if (m_app) {
      if (CMainFrame* frame = m_app->MainFrame()) frame->close();
      m_app->ExitInstance();
      m_app.reset();
    }
    zel::CameraSettings = zel::CameraSettingsRecord{};
    unsetenv("ZEL_UDEV_SOCKET_DIR");
    std::error_code ec;
    fs::remove(ConfigFile(), ec);
    fs::remove(fs::path(ConfigFile().string() + ".state"), ec);
  }

  static fs::path ConfigFile() { return std::getenv("ZEL_EMUCAM_CONFIG"); }
  // A camera node in sysfs, USB interface and device included.
  void AddCamera(const std::string& node, const std::string& vendor, const std::string& name) {
    zel::test::SysfsNode n;
    n.node = n.devname = node;
    n.name = n.productName = name;
    n.vendor = vendor;
    n.usbDevice = "1-" + std::to_string(m_cameras + 1);
    n.interfaceFolder = n.usbDevice + ":1.0";
    ++m_cameras;
    m_sysfs.Add(n);
  }
  // The emulated camera's settings below its section, then the other
  // cameras' sections.
  void Configure(const std::string& settings) {
    std::string text = "[";
    text += kNode;
    text += "]\ncard=";
    text += kCard;
    text += "\n";
    text += settings;
    text += m_otherCameras;
    // Back when the emulator (in this process) has applied it.
    ASSERT_TRUE(zel::test::WriteEmucamConfig(ConfigFile(), text));
  }
  std::string DeviceState() const {
    std::error_code ec;
    return fs::exists(ConfigFile().string() + ".state", ec) ? zel::test::ReadFile(ConfigFile().string() + ".state") : "";
  }

  bool Start() {
    std::u16string folder = zel::PathToWide(m_folder.path() / "program");
    folder += u'/';
    m_app = std::make_unique<CZelCameraApp>(folder);
    return m_app->InitInstance();
  }
  CMainFrame& Frame() { return *m_app->MainFrame(); }
  bool WaitPreview(std::chrono::milliseconds limit = 10000ms) {
    return Pump([&] { return Frame().State() == Previewing && !Frame().View()->LastFrame().isNull(); }, limit);
  }
  // The Device menu's entries of one kind, by their text.
  std::vector<std::string> Listed(UINT first) {
    std::vector<std::string> names;
    for (UINT i = 0; i < 10; ++i)
      if (QAction* item = Frame().Command(first + i)) names.push_back(item->text().toStdString());
    return names;
  }
  UINT CommandOf(UINT first, const std::string& name) {
    for (UINT i = 0; i < 10; ++i)
      if (QAction* item = Frame().Command(first + i); item && item->text().toStdString() == name) return first + i;
    return 0;
  }
  std::vector<std::u16string> Messages(std::size_t from = 0) const {
    std::vector<std::u16string> texts;
    const auto shown = m_boxes.Shown();
    for (std::size_t i = from; i < shown.size(); ++i) texts.push_back(shown[i].text);
    return texts;
  }
  // The camera filter's count of frames lost or refused, and delivered.
  std::pair<long, long> DroppedAndDelivered() { return DroppedAndDeliveredOf(Frame().VideoCaptureFilter()); }
  // A capture filter's counts (the microphone's in sample frames).
  static std::pair<long, long> DroppedAndDeliveredOf(IBaseFilter* filter) {
    std::pair<long, long> counts{-1, -1};
    if (!filter) return counts;
    zel::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.GetAddressOf()))) return counts;
    zel::ComPtr<IPin> pin;
    while (pins->Next(1, pin.GetAddressOf(), nullptr) == S_OK) {
      zel::ComPtr<IAMDroppedFrames> dropped;
      if (SUCCEEDED(pin.As(&dropped))) {
        dropped->GetNumDropped(&counts.first);
        dropped->GetNumNotDropped(&counts.second);
        return counts;
      }
    }
    return counts;
  }
  double PreviewDistance() {
    const QImage frame = Frame().View()->LastFrame();
    if (frame.width() != kWidth || frame.height() != kHeight) return 1e9;
    return DistanceToEmulatedFrame(ToBgr(frame), kWidth, kHeight);
  }
  void StartRecording(const fs::path& file) {
    m_dialogs.Answer(zel::PathToWide(file));
    ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_START));
    ASSERT_EQ(Frame().State(), Capturing);
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_folder;
  zel::test::SysfsFixture m_sysfs;
  // Heard in real time, as a sound card is.
  zel::test::ScopedAlsaMicrophone m_microphone{zel::test::MicrophoneOptions{20, true}};
  zel::MessageBoxRecorder m_boxes;
  zel::ShellOpenRecorder m_opened;
  zel::FileDialogRecorder m_dialogs;
  std::unique_ptr<CZelCameraApp> m_app;
  int m_cameras = 0;
  std::string m_otherCameras;
  // Another maker's camera, plugged in.
  void AddOtherCamera() {
    AddCamera("video43", "046d", "Other Maker Webcam");
    m_otherCameras = "[/dev/video43]\ncard=Other Maker Webcam\n";
    Configure("");
  }
};

TEST_F(RealDevices, PreviewPhotoRecordingAntiFlickerAndDroppedFramesOfAUsbCameraAndMicrophone) {
  // The sensor loses every tenth frame, as a camera in low light does.
  Configure("drop_every=10\n");
  ASSERT_TRUE(zel::InstallInfSection(fs::path(ZEL_PACKAGE_APP_DIR) / "mpeg4acm.inf", u"DefaultInstall", 132));
  ASSERT_TRUE(Start());
  EXPECT_EQ(Listed(ID_VIDEO_DEVICE_FIRST), std::vector<std::string>{kCard});
  const UINT microphone = CommandOf(ID_AUDIO_DEVICE_FIRST, zel::test::ScopedAlsaMicrophone::kDescription);
  ASSERT_NE(microphone, 0u) << "the ALSA microphone is not in the Device menu";
  ASSERT_TRUE(WaitPreview()) << testing::PrintToString(Messages());
  if (microphone != ID_AUDIO_DEVICE_FIRST) {
    ASSERT_TRUE(Frame().RunCommand(microphone));
    ASSERT_TRUE(WaitPreview());
  }

  // The preview is the camera's picture, come through the table-less MJPEG path.
  double distance = 1e9;
  EXPECT_TRUE(Pump([&] { return (distance = PreviewDistance()) < kSamePicture; }, 5000ms)) << distance;
  // In the colours the camera filmed: its MJPEG is full range, shown as such.
  const QImage shown = Frame().View()->LastFrame();
  ASSERT_EQ(shown.width(), kWidth);
  EXPECT_LE(BarsOff(ToBgr(shown), kWidth, kHeight), 3.0);

  // Anti-flicker reaches the camera's power-line frequency control: 60 Hz, then 50 Hz.
  Frame().ApplyAntiFlicker(1);
  EXPECT_NE(DeviceState().find("power_line_frequency=2"), std::string::npos) << DeviceState();
  Frame().ApplyAntiFlicker(0);
  EXPECT_NE(DeviceState().find("power_line_frequency=1"), std::string::npos) << DeviceState();

  // The sequence gaps show in the dropped-frames counter: about one in ten.
  EXPECT_TRUE(Pump([&] { return DroppedAndDelivered().second > 45; }));
  const auto [dropped, delivered] = DroppedAndDelivered();
  EXPECT_GE(dropped, delivered / 12) << dropped << " of " << delivered;
  // (A busy machine makes the reader late too, which drops more.)
  EXPECT_LE(dropped, delivered) << dropped << " of " << delivered;

  // A photo is the camera's picture.
  ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_PHOTO));
  ASSERT_TRUE(Pump([&] { return !m_opened.Opened().empty(); }));
  int w = 0, h = 0;
  const std::vector<std::uint8_t> photo = DecodeJpeg(zel::WideToPath(m_opened.Opened()[0]), &w, &h);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  EXPECT_LT(DistanceToEmulatedFrame(photo, w, h), kSamePicture);
  EXPECT_LE(BarsOff(photo, w, h), 3.0);

  // Three seconds recorded: MPEG-4 video of the camera and the microphone's own samples.
  const fs::path file = m_folder.path() / "usb camera.avi";
  StartRecording(file);
  const zel::ComPtr<IBaseFilter> microphoneFilter(Frame().AudioCaptureFilter());
  ASSERT_TRUE(microphoneFilter);
  const auto started = std::chrono::steady_clock::now();
  Pump([&] { return std::chrono::steady_clock::now() - started >= 3000ms; }, 4000ms);
  ASSERT_TRUE(Frame().RunCommand(ID_CAPTURE_STOP));
  EXPECT_EQ(Frame().State(), Previewing);

  const zel::test::AviProbe probe = zel::test::ProbeAvi(file);
  ASSERT_TRUE(probe.opened);
  const zel::test::AviStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
  const zel::test::AviStream* audio = probe.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(video->tag, MKTAG('M', 'P', '4', '2'));
  EXPECT_EQ(video->width, kWidth);
  EXPECT_EQ(video->height, kHeight);
  EXPECT_NEAR(static_cast<double>(video->packets), 90.0, 12.0);
  EXPECT_EQ(video->decodeErrors, 0);
  EXPECT_NEAR(audio->seconds, 3.0, 0.35);
  // The sound keeps its length beside the picture, whatever was lost.
  EXPECT_NEAR(audio->seconds, video->seconds, 0.1);
  // A player shows the camera's colours, within what MPEG-4 at this rate
  // moves a flat bar (a level or two; left in full range they are 16 off).
  for (const int index : {0, 45}) {
    SCOPED_TRACE(index);
    int fw = 0, fh = 0;
    const std::vector<std::uint8_t> played = RecordedFrame(file, index, &fw, &fh);
    ASSERT_EQ(fw, kWidth);
    ASSERT_EQ(fh, kHeight);
    EXPECT_LE(BarsOff(played, fw, fh), 6.0);
  }

  // The PCM stream is the file the microphone plays, in order; any sound
  // the device lost is silence of the lost length, and the microphone
  // counted it. With nothing lost it is the file sample for sample.
  const std::vector<std::int16_t> recorded = AudioSamples(file);
  ASSERT_GT(recorded.size(), 44100u);
  const RecordedSound sound = Analyse(recorded, m_microphone.samples());
  EXPECT_EQ(sound.fault, "");
  const long lost = DroppedAndDeliveredOf(microphoneFilter.Get()).first;
  EXPECT_NEAR(static_cast<double>(sound.lost), static_cast<double>(lost), 4.0) << "silence " << sound.silence;
  EXPECT_NEAR(static_cast<double>(sound.silence), static_cast<double>(sound.lost), 4.0);
  if (lost == 0) {
    EXPECT_EQ(sound.silence, 0u);
  }
  // Silence at the ends is the multiplexer's: a start later than the first
  // picture (under a buffer), the last moments (up to a quarter second).
  EXPECT_LE(sound.lead, 4410u);
  EXPECT_LE(sound.tail, 44100u / 4);
  EXPECT_EQ(sound.lead + sound.heard + sound.silence + sound.tail, recorded.size());
}

TEST_F(RealDevices, UnpluggedWhilePreviewingOrRecordingThenPluggedInAgain) {
  AddOtherCamera();
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview()) << testing::PrintToString(Messages());
  ASSERT_EQ(Listed(ID_VIDEO_DEVICE_FIRST), (std::vector<std::string>{kCard, "Other Maker Webcam"}));

  // Pulled out while previewing: the preview stops, the program stays.
  Configure("unplug=1\n");
  ASSERT_TRUE(Pump([&] { return Frame().State() == Stopped; }));
  EXPECT_TRUE(Frame().isVisible());
  // udev says so: the camera leaves the Device menu.
  EXPECT_GT(zel::test::SendUdevEvent(m_folder.path() / "udev", "remove", "video4linux", kNode), 0);
  EXPECT_TRUE(Pump([&] { return Listed(ID_VIDEO_DEVICE_FIRST) == std::vector<std::string>{"Other Maker Webcam"}; }));
  EXPECT_TRUE(Messages().empty()) << testing::PrintToString(Messages());

  // Plugged in again: listed first, and the stopped program previews it.
  Configure("");
  EXPECT_GT(zel::test::SendUdevEvent(m_folder.path() / "udev", "add", "video4linux", kNode), 0);
  ASSERT_TRUE(WaitPreview()) << testing::PrintToString(Messages());
  EXPECT_EQ(Listed(ID_VIDEO_DEVICE_FIRST), (std::vector<std::string>{kCard, "Other Maker Webcam"}));

  // Pulled out while recording: what was recorded plays.
  ASSERT_TRUE(zel::InstallInfSection(fs::path(ZEL_PACKAGE_APP_DIR) / "mpeg4acm.inf", u"DefaultInstall", 132));
  const fs::path file = m_folder.path() / "cut short.avi";
  StartRecording(file);
  const long before = DroppedAndDelivered().second;
  ASSERT_TRUE(Pump([&] { return DroppedAndDelivered().second >= before + 30; }));
  Configure("unplug=1\n");
  ASSERT_TRUE(Pump([&] { return Frame().State() == Stopped; }));
  const zel::test::AviProbe probe = zel::test::ProbeAvi(file);
  ASSERT_TRUE(probe.opened);
  const zel::test::AviStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  EXPECT_GT(video->decoded, 20);
  EXPECT_EQ(video->decodeErrors, 0);
}

TEST_F(RealDevices, TheOnlyCameraPulledOutEndsTheProgramAsWithNoCamera) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview()) << testing::PrintToString(Messages());
  Configure("unplug=1\n");
  EXPECT_GT(zel::test::SendUdevEvent(m_folder.path() / "udev", "remove", "video4linux", kNode), 0);
  EXPECT_TRUE(Pump([&] { return !Frame().isVisible(); }));
  EXPECT_EQ(Messages(),
            std::vector<std::u16string>{u"Can't find device ! Please make sure device is connected and try again !"});
}

TEST_F(RealDevices, ACameraHeldElsewhereOrForbiddenIsExplainedByName) {
  const std::u16string busy =
      u"The camera \"Zel USB2.0 Camera\" is in use by another program. Close the program that is using it, then "
      u"choose the camera again in the Device menu.";
  const std::u16string forbidden =
      u"You are not allowed to use the camera \"Zel USB2.0 Camera\". Add yourself to the \"video\" group (for "
      u"example: sudo usermod -aG video $USER), then log out and log in again.";
  struct Case {
    const char* settings;
    std::vector<std::u16string> messages;
  };
  const Case cases[] = {
      {"open_error=EBUSY\n", {busy, u"Create Input Filters Failed！"}},
      {"open_error=EACCES\n", {forbidden, u"Create Input Filters Failed！"}},
      // Opened, but another program streams from it.
      {"streamon_error=EBUSY\n", {busy}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Configure(c.settings);
    const std::size_t seen = Messages().size();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Pump([&] { return Messages(seen).size() >= c.messages.size(); }));
    EXPECT_EQ(Messages(seen), c.messages);
    // Listed for another try; the program goes on.
    EXPECT_EQ(Listed(ID_VIDEO_DEVICE_FIRST), std::vector<std::string>{kCard});
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_NE(Frame().State(), Previewing);
    // Once the other program lets go, choosing the camera again previews it.
    Configure("");
    ASSERT_TRUE(Frame().RunCommand(ID_VIDEO_DEVICE_FIRST));
    EXPECT_TRUE(WaitPreview());
    // Nothing more was said about the failure, all the while.
    EXPECT_EQ(Messages(seen), c.messages);
    TearDown();
  }
}

TEST_F(RealDevices, BadFramesAreDroppedAndCountedWhileThePreviewGoesOn) {
  for (const char* kind : {"truncated", "garbage"}) {
    SCOPED_TRACE(kind);
    Configure(std::string("bad_frame=") + kind + "\nbad_every=3\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitPreview()) << testing::PrintToString(Messages());
    EXPECT_TRUE(Pump([&] { return DroppedAndDelivered().second > 30; }));
    const auto [dropped, delivered] = DroppedAndDelivered();
    EXPECT_GE(dropped, delivered / 3) << dropped << " of " << delivered;
    double distance = 1e9;
    EXPECT_TRUE(Pump([&] { return (distance = PreviewDistance()) < kSamePicture; }, 3000ms)) << distance;
    EXPECT_TRUE(Messages().empty()) << testing::PrintToString(Messages());
    TearDown();
  }
}

TEST_F(RealDevices, AnotherMakersCameraIsListedAndArrivesWithoutDisturbingThePreview) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitPreview());
  IBaseFilter* const camera = Frame().VideoCaptureFilter();

  // Another maker's camera is plugged in.
  AddOtherCamera();
  EXPECT_GT(zel::test::SendUdevEvent(m_folder.path() / "udev", "add", "video4linux", "/dev/video43"), 0);
  ASSERT_TRUE(Pump([&] { return Listed(ID_VIDEO_DEVICE_FIRST).size() == 2; }));
  EXPECT_NE(CommandOf(ID_VIDEO_DEVICE_FIRST, "Other Maker Webcam"), 0u);
  EXPECT_EQ(Frame().VideoCaptureFilter(), camera);
  EXPECT_EQ(Frame().State(), Previewing);

  // Chosen, the application's maker rule refuses it.
  const std::size_t seen = Messages().size();
  ASSERT_TRUE(Frame().RunCommand(CommandOf(ID_VIDEO_DEVICE_FIRST, "Other Maker Webcam")));
  EXPECT_TRUE(Pump([&] { return !Messages(seen).empty(); }));
  EXPECT_EQ(Messages(seen), std::vector<std::u16string>{u"Create Input Filters Failed！"});
  // The package's camera again.
  ASSERT_TRUE(Frame().RunCommand(CommandOf(ID_VIDEO_DEVICE_FIRST, kCard)));
  EXPECT_TRUE(WaitPreview());
}

}  // namespace

int main(int argc, char** argv) {
  return zel::test::RunTestsWithEmulatedCamera(argc, argv, ZEL_EMUCAM_LIBRARY, "zel-realdevice-test");
}
