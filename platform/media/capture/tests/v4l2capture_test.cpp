// The V4L2 camera's capture filter against the emulated USB camera: the
// program re-runs itself with the emulator preloaded, and each test points
// a recorded sysfs tree at the emulator's device node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/baseclasses.h"
#include "platform/media/cameraeffects.h"
#include "platform/media/capture/internal/capturepin.h"
#include "platform/media/capture/internal/v4l2camera.h"
#include "platform/media/capture/internal/v4l2controls.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/internal/pincategory.h"
#include "platform/media/pages/propertyframe.h"
#include "platform/media/samplegrabber.h"
#include "platform/media/tests/eventgraph.h"
#include "platform/media/tests/graphharness.h"
#include "platform/testsupport/emucam/picture.h"
#include "platform/testsupport/emucam/preload.h"
#include "platform/testsupport/emucamconfig.h"
#include "platform/testsupport/sysfsfixture.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/fontcacheleak.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zel::ComPtr;

constexpr const char* kNode = "/dev/video42";
constexpr const char16_t* kCard = u"Zel Test Camera";

// A YUY2 pixel's Y, U, V.
struct Yuv {
  int y, u, v;
};
Yuv PixelAt(const std::vector<BYTE>& frame, int width, int x, int y) {
  const std::size_t pair = static_cast<std::size_t>(y) * width * 2 + static_cast<std::size_t>(x / 2) * 4;
  return {frame[pair + (x % 2 ? 2 : 0)], frame[pair + 1], frame[pair + 3]};
}
// The emulator's frame number, from the cells of its picture's bottom quarter.
std::uint32_t SequenceOf(const std::vector<BYTE>& frame, int w, int h) {
  if (frame.size() < static_cast<std::size_t>(w) * h * 2) return 0;
  std::uint32_t sequence = 0;
  for (int cell = 0; cell < zel::kEmucamSequenceBits; ++cell)
    sequence = (sequence << 1) | (PixelAt(frame, w, (2 * cell + 1) * w / 32, h - h / 8).y > 128 ? 1u : 0u);
  return sequence;
}

using zel::test::Arrival;
using zel::test::VideoSink;

fs::path ConfigFile() { return std::getenv("ZEL_EMUCAM_CONFIG"); }

// The emulator's camera under `extra` settings, applied when this returns.
void Configure(const std::string& extra) {
  std::string text = "[";
  text += kNode;
  text += "]\ncard=Zel Test Camera\n";
  text += extra;
  ASSERT_TRUE(zel::test::WriteEmucamConfig(ConfigFile(), text));
}

// The emulator's control values (key=value lines).
std::string State() { return zel::test::ReadFile(ConfigFile().string() + ".state"); }

// BT.601: full range as JPEG carries it (T.871), limited range as YUYV cameras send it.
Yuv ToYuv(zel::EmucamColor c, bool fullRange) {
  const double r = c.r, g = c.g, b = c.b;
  if (fullRange)
    return {static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b + 0.5),
            static_cast<int>(128 - 0.168736 * r - 0.331264 * g + 0.5 * b + 0.5),
            static_cast<int>(128 + 0.5 * r - 0.418688 * g - 0.081312 * b + 0.5)};
  return {static_cast<int>(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256 + 0.5),
          static_cast<int>(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256 + 0.5),
          static_cast<int>(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256 + 0.5)};
}

// Whether a frame is the emulator's picture: its eight bars, and the moving
// block where the sequence number in its bottom cells puts it.
::testing::AssertionResult LooksLikeTheEmulatorsPicture(const std::vector<BYTE>& frame, int w, int h, bool jpeg) {
  const int tolerance = jpeg ? 8 : 2;
  if (frame.size() != static_cast<std::size_t>(w) * h * 2)
    return ::testing::AssertionFailure() << "frame of " << frame.size() << " bytes";
  for (int bar = 0; bar < 8; ++bar) {
    const Yuv got = PixelAt(frame, w, (2 * bar + 1) * w / 16, h / 8);
    const Yuv want = ToYuv(zel::kEmucamBars[bar], jpeg);
    if (std::abs(got.y - want.y) > tolerance || std::abs(got.u - want.u) > tolerance ||
        std::abs(got.v - want.v) > tolerance)
      return ::testing::AssertionFailure() << "bar " << bar << ": " << got.y << "," << got.u << "," << got.v
                                           << " instead of " << want.y << "," << want.u << "," << want.v;
  }
  const std::uint32_t sequence = SequenceOf(frame, w, h);
  const zel::EmucamBlock block = zel::EmucamBlockAt(sequence, w, h);
  const Yuv grey = PixelAt(frame, w, block.x + block.width / 2, block.y + block.height / 2);
  const Yuv want = ToYuv(zel::kEmucamBlock, jpeg);
  if (std::abs(grey.y - want.y) > tolerance || std::abs(grey.u - 128) > tolerance || std::abs(grey.v - 128) > tolerance)
    return ::testing::AssertionFailure() << "no block where frame " << sequence << " has it";
  return ::testing::AssertionSuccess();
}

class V4l2Camera : public ::testing::Test {
 protected:
  void SetUp() override {
    Configure("");
    m_sysfs.Add({.node = "video42", .devname = "video42", .name = "Sysfs Camera Name", .usbDevice = "3-4",
                 .interfaceFolder = "3-4:1.0", .vendor = "1b3f", .product = "2247"});
    // Its metadata node: the same interface, never a camera of its own.
    m_sysfs.Add({.node = "video43", .devname = "video43", .index = 1, .usbDevice = "3-4", .interfaceFolder = "3-4:1.0",
                 .vendor = "1b3f", .product = "2247"});
    m_path = zel::ReadUsbVideoInterface("video42")->devicePath;
  }
  void TearDown() override { Configure(""); }

  // The camera's entry of the video input category; empty when not listed.
  std::optional<zel::media::DeviceEntry> Entry() {
    for (auto& e : zel::media::ListDevices(CLSID_VideoInputDeviceCategory))
      if (e.devicePath == m_path) return e;
    return std::nullopt;
  }
  HRESULT Bind(ComPtr<IBaseFilter>& filter) {
    auto entry = Entry();
    if (!entry) return E_FAIL;
    return entry->bind(IID_IBaseFilter, filter.GetVoidAddressOf());
  }
  static ComPtr<IPin> PinOf(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.GetAddressOf());
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    pins->Next(1, pin.GetAddressOf(), &fetched);
    return pin;
  }
  // Sets the device's own format as another program would, before binding.
  static void SetDeviceFormat(std::uint32_t fourcc, int w, int h) {
    zel::media::v4l2::Device device;
    ASSERT_EQ(device.Open(kNode), 0);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = fourcc;
    f.fmt.pix.width = static_cast<std::uint32_t>(w);
    f.fmt.pix.height = static_cast<std::uint32_t>(h);
    ASSERT_EQ(device.Ioctl(VIDIOC_S_FMT, &f), 0);
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::test::SysfsFixture m_sysfs;
  std::u16string m_path;
};

// The camera streaming into a sink that keeps the last frame and each
// frame's times (and, once told the size, the emulator's number for it).
struct Stream {
  ComPtr<IBaseFilter> camera;
  ComPtr<IPin> pin;
  VideoSink* sink = new VideoSink;
  ComPtr<IFilterGraph> graph;
  explicit Stream(ComPtr<IBaseFilter> c) : camera(std::move(c)) {
    graph.Attach(new zel::test::EventGraph);
    camera->JoinFilterGraph(graph.Get(), u"Camera");
    ComPtr<IEnumPins> pins;
    camera->EnumPins(pins.GetAddressOf());
    ULONG fetched = 0;
    pins->Next(1, pin.GetAddressOf(), &fetched);
  }
  HRESULT Run() {
    HRESULT hr = pin->Connect(sink->GetPin(0), nullptr);
    if (FAILED(hr)) return hr;
    sink->Run(0);
    return camera->Run(0);
  }
  zel::test::EventGraph* events() { return static_cast<zel::test::EventGraph*>(graph.Get()); }
  // Each arrival's mark is then the emulator's frame number, read from its picture.
  void ReadSequences(int w, int h) {
    sink->Inspect([w, h](const BYTE* data, long size) {
      return SequenceOf(std::vector<BYTE>(data, data + size), w, h);
    });
  }
  ~Stream() {
    camera->Stop();
    sink->Stop();
    pin->Disconnect();
    sink->GetPin(0)->Disconnect();
    camera->JoinFilterGraph(nullptr, nullptr);
    sink->Release();
  }
};

TEST_F(V4l2Camera, IsListedByItsCardOnceAndAfterTheVirtualCamera) {
  const auto all = zel::media::ListDevices(CLSID_VideoInputDeviceCategory);
  ASSERT_GE(all.size(), 2u);
  EXPECT_NE(all.front().devicePath, m_path) << "the virtual camera comes first";
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.devicePath == m_path; }), 1);
  const auto entry = Entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->friendlyName, kCard);
  EXPECT_EQ(entry->displayName, u"@device:pnp:" + m_path);
}

TEST_F(V4l2Camera, StreamsTableLessMjpegAsYuy2FramesOfTheEmulatorsPictureAtItsRate) {
  SetDeviceFormat(V4L2_PIX_FMT_MJPEG, 640, 480);
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(Bind(camera), S_OK);
  Stream stream(camera);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(stream.pin->QueryInterface(IID_IAMStreamConfig, config.GetVoidAddressOf()), S_OK);
  int count = 0, bytes = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &bytes), S_OK);
  std::vector<std::pair<long, long>> sizes;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    sizes.emplace_back(caps.InputSize.cx, caps.InputSize.cy);
    EXPECT_EQ(caps.MinFrameInterval, 333333);
    DeleteMediaType(mt);
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<long, long>>{{640, 480}, {1280, 720}, {1920, 1080}}));
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(config->GetFormat(&current), S_OK);
  const CMediaType now(*current);
  DeleteMediaType(current);
  EXPECT_EQ(now.Sub(), MEDIASUBTYPE_YUY2);
  EXPECT_EQ(now.VideoInfo()->bmiHeader.biWidth, 640);
  EXPECT_EQ(now.VideoInfo()->AvgTimePerFrame, 333333);
  EXPECT_EQ(zel::media::RangeOf(now.Get()), YuvRange::Full) << "decoded from JPEG";

  stream.ReadSequences(640, 480);
  ASSERT_EQ(stream.Run(), S_OK);
  ASSERT_TRUE(stream.sink->WaitFrames(20));
  EXPECT_TRUE(LooksLikeTheEmulatorsPicture(stream.sink->Last(), 640, 480, true));
  // Stamped with the moments the sensor took them, on the graph clock: the
  // emulator's frames are 1/30 s apart, whichever of them arrived.
  const std::vector<Arrival> frames = stream.sink->Arrivals();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(frames[i].mark, frames[i - 1].mark);
    const REFERENCE_TIME apart = frames[i].start - frames[i - 1].start;
    EXPECT_NEAR(static_cast<double>(apart), 333333.0 * (frames[i].mark - frames[i - 1].mark), 20000.0);
    EXPECT_GE(frames[i].received, frames[i].start);
    // Any other clock is far away; a busy machine only delays the arrival.
    EXPECT_LT(frames[i].received - frames[i].start, 300'000'000) << "stamped on another clock";
  }
  ComPtr<IAMDroppedFrames> dropped;
  ASSERT_EQ(stream.pin->QueryInterface(IID_IAMDroppedFrames, dropped.GetVoidAddressOf()), S_OK);
  long delivered = 0;
  dropped->GetNumNotDropped(&delivered);
  EXPECT_GE(static_cast<std::size_t>(delivered), frames.size());
  // A stop ends the streaming thread at once, even between two frames.
  const auto stopAt = std::chrono::steady_clock::now();
  EXPECT_EQ(camera->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s);
  // And the camera streams again after it.
  const std::size_t before = stream.sink->Count();
  ASSERT_EQ(camera->Run(0), S_OK);
  EXPECT_TRUE(stream.sink->WaitFrames(before + 3));
}

TEST_F(V4l2Camera, AChosenSizeStreamsAtThatSize) {
  SetDeviceFormat(V4L2_PIX_FMT_MJPEG, 640, 480);
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(Bind(camera), S_OK);
  Stream stream(camera);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(stream.pin->QueryInterface(IID_IAMStreamConfig, config.GetVoidAddressOf()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(config->GetStreamCaps(1, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  ASSERT_EQ(caps.InputSize.cx, 1280);
  EXPECT_EQ(config->SetFormat(mt), S_OK);
  DeleteMediaType(mt);
  ASSERT_EQ(stream.Run(), S_OK);
  ASSERT_TRUE(stream.sink->WaitFrames(3));
  EXPECT_TRUE(LooksLikeTheEmulatorsPicture(stream.sink->Last(), 1280, 720, true));
  // A size the camera lacks is refused.
  CMediaType other = zel::media::VideoType(MEDIASUBTYPE_YUY2, 800, 600, 333333);
  EXPECT_EQ(config->SetFormat(other.Ptr()), VFW_E_INVALIDMEDIATYPE);
}

TEST_F(V4l2Camera, TheDriversPhotoFrameIsDrawnOnTheCamerasPicture) {
  SetDeviceFormat(V4L2_PIX_FMT_MJPEG, 640, 480);
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(Bind(camera), S_OK);
  ComPtr<ICameraEffects> effects;
  ASSERT_EQ(camera->QueryInterface(IID_ICameraEffects, effects.GetVoidAddressOf()), S_OK);
  ASSERT_EQ(effects->SetPicture(22), S_OK);
  Stream stream(camera);
  ASSERT_EQ(stream.Run(), S_OK);
  ASSERT_TRUE(stream.sink->WaitFrames(3));
  const std::vector<BYTE> frame = stream.sink->Last();
  ASSERT_EQ(frame.size(), 640u * 480 * 2);
  // The frame's border covers the corner of the first bar.
  const Yuv corner = PixelAt(frame, 640, 2, 2), bar = ToYuv(zel::kEmucamBars[0], true);
  EXPECT_GT(std::abs(corner.y - bar.y) + std::abs(corner.u - bar.u) + std::abs(corner.v - bar.v), 24)
      << corner.y << "," << corner.u << "," << corner.v;
}

TEST_F(V4l2Camera, ACameraSetToYuyvStreamsItsFramesAsTheyCome) {
  // Another program left the camera at YUYV 1280 x 720, 10 a second (MJPEG has
  // that size too, at 30): the filter starts from what the camera is set to.
  SetDeviceFormat(V4L2_PIX_FMT_YUYV, 1280, 720);
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(Bind(camera), S_OK);
  Stream stream(camera);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(stream.pin->QueryInterface(IID_IAMStreamConfig, config.GetVoidAddressOf()), S_OK);
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(config->GetFormat(&current), S_OK);
  const CMediaType now(*current);
  DeleteMediaType(current);
  EXPECT_EQ(now.VideoInfo()->bmiHeader.biWidth, 1280);
  EXPECT_EQ(now.VideoInfo()->bmiHeader.biHeight, 720);
  EXPECT_EQ(now.VideoInfo()->AvgTimePerFrame, 1'000'000);
  EXPECT_EQ(zel::media::RangeOf(now.Get()), YuvRange::Studio);
  EXPECT_EQ(now.Get().cbFormat, sizeof(VIDEOINFOHEADER)) << "a camera's YUYV type as it always was";
  ASSERT_EQ(stream.Run(), S_OK);
  ASSERT_TRUE(stream.sink->WaitFrames(3));
  // No codec between: the bars are the emulator's own values.
  EXPECT_TRUE(LooksLikeTheEmulatorsPicture(stream.sink->Last(), 1280, 720, false));
}

// The grabber's callback, keeping the last frame.
class LastFrame final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = iid == IID_IUnknown || iid == IID_ISampleGrabberCB ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
  HRESULT BufferCB(double, BYTE* buffer, long length) override {
    {
      std::lock_guard lock(m_lock);
      m_last.assign(buffer, buffer + length);
      ++m_count;
    }
    m_arrived.notify_all();
    return S_OK;
  }
  bool WaitFrames(int n) {
    std::unique_lock lock(m_lock);
    return m_arrived.wait_for(lock, zel::test::kHangGuard, [&] { return m_count >= n; });
  }
  std::vector<BYTE> Last() {
    std::lock_guard lock(m_lock);
    return m_last;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<BYTE> m_last;
  int m_count = 0;
};

// The emulated camera's bars as the preview shows them: the camera through
// the capture-graph builder's preview (a tee, the graph's RGB24 converter)
// into the grabber and the renderer. Each bar is the mean of a patch at its
// middle, well above the moving block; MJPEG comes decoded in JPEG's full
// range, YUYV in a camera's studio range unless the driver says it is full
// range, and each must show the colours the camera filmed.
TEST_F(V4l2Camera, ThePreviewShowsTheCamerasColoursFromMjpegAndFromYuyv) {
  struct Case {
    const char* name;
    std::uint32_t fourcc;
    const char* config;
    YuvRange range;  // what the pin's type says
  };
  const Case cases[] = {{"MJPEG", V4L2_PIX_FMT_MJPEG, "", YuvRange::Full},
                        {"YUYV", V4L2_PIX_FMT_YUYV, "", YuvRange::Studio},
                        {"YUYV the driver calls full range", V4L2_PIX_FMT_YUYV, "yuyv_range=full\n", YuvRange::Full}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.config);
    constexpr int w = 640, h = 480;
    SetDeviceFormat(c.fourcc, w, h);
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(Bind(camera), S_OK);
    {
      ComPtr<IAMStreamConfig> config;
      ASSERT_EQ(PinOf(camera.Get())->QueryInterface(IID_IAMStreamConfig, config.GetVoidAddressOf()), S_OK);
      AM_MEDIA_TYPE* current = nullptr;
      ASSERT_EQ(config->GetFormat(&current), S_OK);
      EXPECT_EQ(zel::media::RangeOf(*current), c.range);
      DeleteMediaType(current);
    }
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.GetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.GetVoidAddressOf()),
              S_OK);
    builder->SetFiltergraph(graph.Get());
    ComPtr<IBaseFilter> grabberFilter;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               grabberFilter.GetVoidAddressOf()),
              S_OK);
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(grabberFilter.As(&grabber), S_OK);
    AM_MEDIA_TYPE rgb{};
    rgb.majortype = MEDIATYPE_Video;
    rgb.subtype = MEDIASUBTYPE_RGB24;
    ASSERT_EQ(grabber->SetMediaType(&rgb), S_OK);
    LastFrame frames;
    grabber->SetCallback(&frames, 1);
    ASSERT_EQ(graph->AddFilter(camera.Get(), u"Camera"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"Grabber"), S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), grabberFilter.Get(),
                                    nullptr),
              VFW_S_NOPREVIEWPIN);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    const bool arrived = frames.WaitFrames(3);
    control->Stop();
    grabber->SetCallback(nullptr, 1);
    ASSERT_TRUE(arrived);
    const std::vector<BYTE> frame = frames.Last();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(w) * h * 3);
    for (int bar = 0; bar < 8; ++bar) {
      int sum[3] = {0, 0, 0};
      const int cx = (2 * bar + 1) * w / 16, cy = h / 8;
      for (int y = cy - 2; y <= cy + 2; ++y) {
        // Rows bottom-up: the picture's row y is row h - 1 - y in memory.
        const BYTE* row = &frame[static_cast<std::size_t>(h - 1 - y) * w * 3];
        for (int x = cx - 2; x <= cx + 2; ++x)
          for (int k = 0; k < 3; ++k) sum[k] += row[x * 3 + k];
      }
      const zel::EmucamColor want = zel::kEmucamBars[bar];
      const int expected[3] = {want.b, want.g, want.r};
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(sum[k] / 25.0, expected[k], 3.0) << "bar " << bar << ", channel " << "BGR"[k];
    }
  }
}

TEST_F(V4l2Camera, TheProcessingAmplifierReachesTheCameraWithItsRanges) {
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(Bind(camera), S_OK);
  ComPtr<IAMVideoProcAmp> amp;
  ASSERT_EQ(camera->QueryInterface(IID_IAMVideoProcAmp, amp.GetVoidAddressOf()), S_OK);
  long min = 0, max = 0, step = 0, def = 0, flags = 0;
  ASSERT_EQ(amp->GetRange(VideoProcAmp_PowerLineFrequency, &min, &max, &step, &def, &flags), S_OK);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 2);
  EXPECT_EQ(def, 1);
  ASSERT_EQ(amp->GetRange(VideoProcAmp_Hue, &min, &max, &step, &def, &flags), S_OK);
  EXPECT_EQ(min, -180);
  EXPECT_EQ(max, 180);
  for (long value : {2L, 0L, 1L}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(amp->Set(VideoProcAmp_PowerLineFrequency, value, VideoProcAmp_Flags_Manual), S_OK);
    EXPECT_NE(State().find("power_line_frequency=" + std::to_string(value) + "\n"), std::string::npos) << State();
    long got = -1;
    EXPECT_EQ(amp->Get(VideoProcAmp_PowerLineFrequency, &got, &flags), S_OK);
    EXPECT_EQ(got, value);
  }
  EXPECT_EQ(amp->Set(VideoProcAmp_PowerLineFrequency, 3, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  ASSERT_EQ(amp->Set(VideoProcAmp_Brightness, 200, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_NE(State().find("brightness=200\n"), std::string::npos) << State();
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, 256, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  amp->Set(VideoProcAmp_Brightness, 128, VideoProcAmp_Flags_Manual);
  // Sharpness (4) is not among the emulated camera's controls.
  EXPECT_EQ(amp->GetRange(4, &min, &max, &step, &def, &flags), zel::media::E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(amp->Set(4, 1, VideoProcAmp_Flags_Manual), zel::media::E_PROP_ID_UNSUPPORTED);
}

TEST_F(V4l2Camera, TheDeviceControlsPageListsTheCamerasControlsAndSetsThemAtOnce) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(Bind(camera), S_OK);
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(camera->QueryInterface(IID_ISpecifyPropertyPages, specify.GetVoidAddressOf()), S_OK);
  CAUUID list{};
  ASSERT_EQ(specify->GetPages(&list), S_OK);
  {
    zel::media::PropertyPages pages(camera.Get(), list.pElems, list.cElems);
    ASSERT_EQ(pages.Count(), 2u);
    EXPECT_EQ(pages.Title(0), u"Camera Effects");
    EXPECT_EQ(pages.Title(1), u"Device Controls");
    ComPtr<IPropertyPageView> viewer;
    ASSERT_EQ(pages.Page(1)->QueryInterface(IID_IPropertyPageView, viewer.GetVoidAddressOf()), S_OK);
    QWidget parent;
    auto* view = static_cast<QWidget*>(viewer->CreateView(&parent));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChildren<QSlider*>().size(), 6);   // brightness .. gain, exposure time
    EXPECT_EQ(view->findChildren<QComboBox*>().size(), 2);  // power line, auto exposure
    auto* powerLine = view->findChild<QComboBox*>("control-" + QString::number(V4L2_CID_POWER_LINE_FREQUENCY));
    ASSERT_NE(powerLine, nullptr);
    EXPECT_EQ(powerLine->count(), 3);
    EXPECT_EQ(powerLine->currentText(), "50 Hz");
    powerLine->setCurrentIndex(powerLine->findText("60 Hz"));
    EXPECT_NE(State().find("power_line_frequency=2\n"), std::string::npos) << State();
    // A menu with gaps lists the entries the camera names.
    auto* exposure = view->findChild<QComboBox*>("control-" + QString::number(V4L2_CID_EXPOSURE_AUTO));
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->count(), 2);
    auto* brightness = view->findChild<QSlider*>("control-" + QString::number(V4L2_CID_BRIGHTNESS));
    ASSERT_NE(brightness, nullptr);
    EXPECT_EQ(brightness->maximum(), 255);
    brightness->setValue(77);
    EXPECT_NE(State().find("brightness=77\n"), std::string::npos) << State();
    brightness->setValue(128);
    powerLine->setCurrentIndex(powerLine->findText("50 Hz"));
  }
  CoTaskMemFree(list.pElems);
}

TEST_F(V4l2Camera, SequenceGapsAndRefusedFramesCountAsDroppedAndAreNeverDelivered) {
  for (const char* extra : {"drop_every=4\n", "bad_frame=truncated\nbad_every=3\n", "bad_frame=garbage\nbad_every=3\n"}) {
    SCOPED_TRACE(extra);
    Configure(extra);
    SetDeviceFormat(V4L2_PIX_FMT_MJPEG, 640, 480);
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(Bind(camera), S_OK);
    Stream stream(camera);
    stream.ReadSequences(640, 480);
    ASSERT_EQ(stream.Run(), S_OK);
    ASSERT_TRUE(stream.sink->WaitFrames(12));
    ASSERT_EQ(camera->Stop(), S_OK);
    ComPtr<IAMDroppedFrames> counts;
    ASSERT_EQ(stream.pin->QueryInterface(IID_IAMDroppedFrames, counts.GetVoidAddressOf()), S_OK);
    long dropped = 0, delivered = 0;
    counts->GetNumDropped(&dropped);
    counts->GetNumNotDropped(&delivered);
    EXPECT_GE(dropped, 2);
    // Every sensor frame between the first and the last one seen is either
    // delivered or counted as dropped (the first taken may have been a
    // refused one; the last delivered may have met the stop).
    const std::vector<Arrival> frames = stream.sink->Arrivals();
    const long span = static_cast<long>(frames.back().mark - frames.front().mark) + 1;
    EXPECT_GE(dropped + delivered, span);
    EXPECT_LE(dropped + delivered, span + 2);
    EXPECT_TRUE(LooksLikeTheEmulatorsPicture(stream.sink->Last(), 640, 480, true));
  }
}

TEST_F(V4l2Camera, ABusyOrForbiddenCameraIsListedButCannotBeBound) {
  struct Case {
    const char* extra;
    HRESULT expected;
  };
  const Case cases[] = {{"open_error=EBUSY\n", HRESULT_FROM_WIN32(ERROR_BUSY)},
                        {"open_error=EACCES\n", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    Configure(c.extra);
    const auto entry = Entry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->friendlyName, u"Sysfs Camera Name");
    ComPtr<IBaseFilter> camera;
    EXPECT_EQ(entry->bind(IID_IBaseFilter, camera.GetVoidAddressOf()), c.expected);
    EXPECT_FALSE(camera);
  }
  // A camera unplugged between the listing and the binding is gone.
  Configure("");
  const auto entry = Entry();
  ASSERT_TRUE(entry);
  Configure("unplug=1\n");
  ComPtr<IBaseFilter> gone;
  EXPECT_EQ(entry->bind(IID_IBaseFilter, gone.GetVoidAddressOf()), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  // A camera another program streams from binds, and the graph cannot start.
  Configure("streamon_error=EBUSY\n");
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(Bind(camera), S_OK);
  Stream stream(camera);
  EXPECT_EQ(stream.Run(), HRESULT_FROM_WIN32(ERROR_BUSY));
}

TEST_F(V4l2Camera, ACameraUnpluggedWhileStreamingIsLostOnceAndStops) {
  SetDeviceFormat(V4L2_PIX_FMT_MJPEG, 640, 480);
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(Bind(camera), S_OK);
  Stream stream(camera);
  ASSERT_EQ(stream.Run(), S_OK);
  ASSERT_TRUE(stream.sink->WaitFrames(3));
  Configure("unplug=1\n");
  ASSERT_TRUE(zel::test::WaitUntil([&] { return !stream.events()->Codes().empty(); }));
  // The virtual camera streams meanwhile: the lost one has the time of ten of
  // its frames to go on, if it did. After Stop nothing more can come.
  ComPtr<IBaseFilter> other;
  const auto all = zel::media::ListDevices(CLSID_VideoInputDeviceCategory);
  ASSERT_FALSE(all.empty());
  ASSERT_EQ(all.front().bind(IID_IBaseFilter, other.GetVoidAddressOf()), S_OK);
  Stream beside(other);
  ASSERT_EQ(beside.Run(), S_OK);
  ASSERT_TRUE(beside.sink->WaitFrames(10));
  ASSERT_EQ(camera->Stop(), S_OK);
  EXPECT_EQ(stream.events()->Codes(), std::vector<long>{EC_DEVICE_LOST});
  ComPtr<IUnknown> identity;
  camera->QueryInterface(IID_IUnknown, identity.GetVoidAddressOf());
  EXPECT_EQ(stream.events()->m_lost.Get(), identity.Get());
  // One loss, and at most the frame on its way when it was told came after it.
  const REFERENCE_TIME toldAt = stream.events()->Times().front();
  const auto arrivals = stream.sink->Arrivals();
  EXPECT_LE(std::count_if(arrivals.begin(), arrivals.end(), [&](const Arrival& f) { return f.received > toldAt; }), 1)
      << "frames after the loss";
  // Gone from the list too: the node no longer opens.
  EXPECT_FALSE(Entry());
}

}  // namespace

// Runs itself again with the emulator preloaded and a configuration file of
// its own, which it removes afterwards whatever became of the run.
int main(int argc, char** argv) {
  return zel::test::RunTestsWithEmulatedCamera(argc, argv, ZEL_EMUCAM_LIBRARY, "zel-v4l2-test");
}
