// The preview graph as the camera application builds it: the virtual camera
// (capture pin only), two in-place video transforms, the sample grabber
// taking RGB24 and the default renderer, built with the capture-graph
// builder and run through media control; events reach a window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/baseclasses.h"
#include "platform/media/deviceregistry.h"
#include "platform/devices/virtualcamera.h"
#include "platform/media/samplegrabber.h"
#include "platform/media/tests/devicegraph.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/window.h"

namespace {

using zel::ComPtr;
using namespace std::chrono_literals;

constexpr UINT kGraphMessage = 3033;

// An in-place RGB24 transform like the package's filters: counts frames, and
// can be told to fail at a frame.
class CountingTransform final : public CTransInPlaceFilter {
 public:
  explicit CountingTransform(int failAt = -1)
      : CTransInPlaceFilter(u"Counting", nullptr, GUID_NULL, nullptr), m_failAt(failAt) {
    NonDelegatingAddRef();
  }
  HRESULT CheckInputType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_RGB24 &&
                   type->FormatType() == FORMAT_VideoInfo
               ? S_OK
               : E_INVALIDARG;
  }
  HRESULT Transform(IMediaSample*) override {
    const int n = m_frames++;
    return n == m_failAt ? E_FAIL : S_OK;
  }
  std::atomic<int> m_frames{0};
  int m_failAt;
};

// The application's grabber callback, reduced to keeping the last frame.
class KeepLast final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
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
  bool WaitFrames(int n, std::chrono::milliseconds timeout = zel::test::kHangGuard) {
    std::unique_lock lock(m_lock);
    return m_arrived.wait_for(lock, timeout, [&] { return m_count >= n; });
  }
  std::vector<BYTE> Last() {
    std::lock_guard lock(m_lock);
    return m_last;
  }
  int Count() {
    std::lock_guard lock(m_lock);
    return m_count;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<BYTE> m_last;
  int m_count = 0;
};

// The graph of the application's preview, with its pieces for the tests.
struct PreviewGraph {
  explicit PreviewGraph(int failAt = -1) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.GetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.GetVoidAddressOf()),
              S_OK);
    builder->SetFiltergraph(graph.Get());
    camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
    EXPECT_TRUE(camera);
    EXPECT_EQ(graph->AddFilter(camera.Get(), u"Camera"), S_OK);
    first = new CountingTransform(failAt);
    second = new CountingTransform;
    EXPECT_EQ(graph->AddFilter(first, u"Zel Overlay"), S_OK);
    // No preview pin: the builder splits the capture pin and says so.
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), nullptr, first),
              VFW_S_NOPREVIEWPIN);
    EXPECT_EQ(graph->AddFilter(second, u"Zel Reversal"), S_OK);
    EXPECT_EQ(graph->Connect(zel::test::PinOf(first, PINDIR_OUTPUT).Get(), zel::test::PinOf(second, PINDIR_INPUT).Get()), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               grabberFilter.GetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(graph->AddFilter(grabberFilter.Get(), u"Grabber"), S_OK);
    EXPECT_EQ(grabberFilter.As(&grabber), S_OK);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_EQ(grabber->SetMediaType(&mt), S_OK);
    grabber->SetBufferSamples(FALSE);
    grabber->SetOneShot(FALSE);
    grabber->SetCallback(&callback, 1);
    EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, second, grabberFilter.Get(), nullptr), S_OK);
    EXPECT_EQ(graph.As(&control), S_OK);
    EXPECT_EQ(graph.As(&events), S_OK);
    EXPECT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window.Handle()), kGraphMessage, 0), S_OK);
  }
  ~PreviewGraph() {
    if (control) control->Stop();
    if (events) events->SetNotifyWindow(0, 0, 0);
    control.Reset();
    events.Reset();
    grabber.Reset();
    grabberFilter.Reset();
    builder.Reset();
    camera.Reset();
    graph.Reset();
    // The graph let go of the transforms: only the test's own references remain.
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
  }
  // The next event, waiting for the window message first.
  bool NextEvent(long* code, LONG_PTR* p1, LONG_PTR* p2) {
    if (!window.Get(zel::test::kHangGuard)) return false;
    return events->GetEvent(code, p1, p2, 0) == S_OK;
  }

  zel::MessageQueue window;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> camera;
  CountingTransform* first;
  CountingTransform* second;
  ComPtr<IBaseFilter> grabberFilter;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  KeepLast callback;
};

// Mean absolute difference of a bottom-up B G R frame from scene frame i.
double DistanceFromScene(const std::vector<BYTE>& bottomUp, int i, int w, int h, bool flip) {
  const std::vector<std::uint8_t> scene = zel::media::RenderScene(i, w, h);
  double sum = 0;
  for (int y = 0; y < h; y += 4) {
    const BYTE* got = &bottomUp[static_cast<std::size_t>(flip ? h - 1 - y : y) * w * 3];
    const std::uint8_t* want = &scene[static_cast<std::size_t>(y) * w * 3];
    for (int x = 0; x < w * 3; ++x) sum += std::abs(got[x] - want[x]);
  }
  return sum / (w * 3.0 * h / 4);
}

TEST(PreviewGraphTest, FramesReachTheGrabberBottomUpAsTheSceneTheCameraDrew) {
  zel::test::ScopedPlatformRoot root;
  PreviewGraph g;
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(g.callback.WaitFrames(5));
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_GE(g.first->m_frames, 5);
  EXPECT_GE(g.second->m_frames, 5);

  const std::vector<BYTE> frame = g.callback.Last();
  ASSERT_EQ(frame.size(), 640u * 480 * 3);
  // The grabbed frame is one of the scene's, stored bottom-up: rows flipped
  // it matches closely (JPEG and 4:2:2 only), as stored it does not.
  double best = std::numeric_limits<double>::max(), bestUnflipped = best;
  for (int i = 0; i < zel::media::kSceneLoopFrames; ++i) {
    best = std::min(best, DistanceFromScene(frame, i, 640, 480, true));
    bestUnflipped = std::min(bestUnflipped, DistanceFromScene(frame, i, 640, 480, false));
  }
  // JPEG at quality 85 and 4:2:2 on sharp stripes cost about 7 levels on average.
  EXPECT_LT(best, 10.0) << "unflipped " << bestUnflipped;
  EXPECT_GT(bestUnflipped, 2 * best);
}

// The camera's JPEG frames decode to full-range YUY2; shown as studio range
// every colour would be stretched away from grey (its red, about 64 in the
// scene, would average 57). Each channel's mean over the picture is that of
// the scene frame it shows, to within what JPEG moves it.
TEST(PreviewGraphTest, TheGrabbedColoursAreTheScenesOnAverage) {
  zel::test::ScopedPlatformRoot root;
  PreviewGraph g;
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(g.callback.WaitFrames(3));
  ASSERT_EQ(g.control->Stop(), S_OK);
  constexpr int w = 640, h = 480;
  const std::vector<BYTE> frame = g.callback.Last();
  ASSERT_EQ(frame.size(), static_cast<std::size_t>(w) * h * 3);
  int shown = 0;
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < zel::media::kSceneLoopFrames; ++i) {
    const double d = DistanceFromScene(frame, i, w, h, true);
    if (d < best) best = d, shown = i;
  }
  const std::vector<std::uint8_t> scene = zel::media::RenderScene(shown, w, h);
  double got[3] = {0, 0, 0}, want[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y) {
    const BYTE* row = &frame[static_cast<std::size_t>(h - 1 - y) * w * 3];
    const std::uint8_t* drawn = &scene[static_cast<std::size_t>(y) * w * 3];
    for (int x = 0; x < w * 3; ++x) got[x % 3] += row[x], want[x % 3] += drawn[x];
  }
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(got[k] / (w * h), want[k] / (w * h), 3.0) << "channel " << "BGR"[k] << " of scene frame " << shown;
}

TEST(PreviewGraphTest, RunsAgainAfterEachStop) {
  zel::test::ScopedPlatformRoot root;
  PreviewGraph g;
  int stopped = 0;
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE(cycle);
    const int before = g.callback.Count();
    EXPECT_EQ(before, stopped) << "a frame came while stopped";
    ASSERT_EQ(g.control->Run(), S_OK);
    OAFilterState state = -1;
    EXPECT_EQ(g.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_TRUE(g.callback.WaitFrames(before + 3));
    ASSERT_EQ(g.control->Stop(), S_OK);
    stopped = g.callback.Count();
  }
}

TEST(PreviewGraphTest, AFailingTransformStopsTheStreamAndPostsErrorAbort) {
  zel::test::ScopedPlatformRoot root;
  PreviewGraph g(2);
  ASSERT_EQ(g.control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_TRUE(g.NextEvent(&code, &p1, &p2));
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_TRUE(FAILED(static_cast<HRESULT>(p1)));
  g.events->FreeEventParams(code, p1, p2);
  // Counts read after Stop are final: the failing transform saw frames 0 to
  // 2 and nothing after, the next one only the two before.
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(g.first->m_frames, 3);
  EXPECT_EQ(g.second->m_frames, 2) << "nothing passes the failed frame";
}

TEST(PreviewGraphTest, ACameraRemovedWhileRunningRaisesDeviceLostNamingItsFilter) {
  zel::test::ScopedPlatformRoot root;
  const auto folder = root.path() / "devices" / "virtual";
  std::filesystem::create_directories(folder);
  zel::test::WriteFile(folder / "cam.ini", "kind=camera\nname=Plugged\n");
  PreviewGraph g;
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(g.callback.WaitFrames(2));
  std::filesystem::remove(folder / "cam.ini");
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_TRUE(g.NextEvent(&code, &p1, &p2));
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p2, 0);
  ComPtr<IUnknown> lost, camera;
  reinterpret_cast<IUnknown*>(p1)->QueryInterface(IID_IUnknown, lost.GetVoidAddressOf());
  g.camera->QueryInterface(IID_IUnknown, camera.GetVoidAddressOf());
  EXPECT_EQ(lost.Get(), camera.Get());
  EXPECT_EQ(g.events->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_EQ(g.control->Stop(), S_OK);
}

// Many frames through the whole chain: every sample returns to its
// allocator (the sanitizer build reports anything left at exit).
TEST(PreviewGraphTest, TenThousandFramesPassAndEverythingIsReleased) {
  zel::test::ScopedPlatformRoot root;
  const auto folder = root.path() / "devices" / "virtual";
  std::filesystem::create_directories(folder);
  zel::test::WriteFile(folder / "fast.ini", "kind=camera\nname=Fast\nsizes=160x120\nfps=1000\n");
  PreviewGraph g;
  ASSERT_EQ(g.control->Run(), S_OK);
  // Longer than the usual hang guard: ten thousand frames under the sanitizers.
  EXPECT_TRUE(g.callback.WaitFrames(10'000, 4 * zel::test::kHangGuard));
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_GE(g.callback.Count(), 10'000);
}

}  // namespace
