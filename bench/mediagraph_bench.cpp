// The whole preview chain in the media graph against the same work done in a
// tight loop without it.
//
// Chain: virtual camera (its Motion-JPEG loop encoded before timing) -> the
// minidriver's decode to YUY2 -> smart tee -> YUY2 to RGB24 converter -> two
// pass-through in-place transforms -> sample grabber (RGB24) -> null
// renderer. The loop ("peer") does the frame's real work only: decode with the
// minidriver and convert with the converter's own libyuv passes. The graph's own
// cost is what its CPU time per frame adds to the loop's.
//
// Reported per size: CPU time per frame and frames per second with the camera
// running as fast as frames are taken; the CPU share of one core with the
// camera at 30 frames a second; resident memory after 1,000 and 10,000 frames.
#include <libyuv.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/tests/devicegraph.h"
#include "platform/kernel/minidriver.h"
#include "platform/media/filters/internal/yuy2rows.h"
#include "platform/media/baseclasses.h"
#include "platform/media/deviceregistry.h"
#include "platform/devices/virtualcamera.h"
#include "platform/media/samplegrabber.h"

namespace {

using zel::ComPtr;
using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class PassThrough final : public CTransInPlaceFilter {
 public:
  PassThrough() : CTransInPlaceFilter(u"Pass", nullptr, GUID_NULL, nullptr) {}
  HRESULT CheckInputType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_RGB24 ? S_OK : E_INVALIDARG;
  }
  HRESULT Transform(IMediaSample*) override { return S_OK; }
};

class CountFrames final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
  HRESULT BufferCB(double, BYTE*, long) override {
    m_frames.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
  }
  std::atomic<long> m_frames{0};
};

// Builds the chain on the machine's first camera; null control on failure.
struct Chain {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  CountFrames counter;

  bool Build() {
    ComPtr<ICaptureGraphBuilder2> builder;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.GetVoidAddressOf())) ||
        FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                builder.GetVoidAddressOf())))
      return false;
    builder->SetFiltergraph(graph.Get());
    const auto devices = zel::media::ListDevices(CLSID_VideoInputDeviceCategory);
    if (devices.empty()) return false;
    ComPtr<IBaseFilter> camera, grabberFilter, renderer;
    if (FAILED(devices.front().bind(IID_IBaseFilter, camera.GetVoidAddressOf()))) return false;
    graph->AddFilter(camera.Get(), u"Camera");
    ComPtr<IBaseFilter> first(new PassThrough), second(new PassThrough);
    graph->AddFilter(first.Get(), u"First");
    graph->AddFilter(second.Get(), u"Second");
    if (FAILED(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), nullptr, first.Get())))
      return false;
    if (FAILED(graph->Connect(zel::test::PinOf(first.Get(), PINDIR_OUTPUT).Get(),
                              zel::test::PinOf(second.Get(), PINDIR_INPUT).Get())))
      return false;
    CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     grabberFilter.GetVoidAddressOf());
    CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.GetVoidAddressOf());
    if (!grabberFilter || !renderer) return false;
    graph->AddFilter(grabberFilter.Get(), u"Grabber");
    graph->AddFilter(renderer.Get(), u"Renderer");
    ComPtr<ISampleGrabber> grabber;
    grabberFilter.As(&grabber);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    grabber->SetMediaType(&mt);
    grabber->SetCallback(&counter, 1);
    if (FAILED(builder->RenderStream(nullptr, &MEDIATYPE_Video, second.Get(), grabberFilter.Get(), renderer.Get())))
      return false;
    return SUCCEEDED(graph.As(&control));
  }
};

void UseCamera(const std::filesystem::path& root, int width, int height, int fps) {
  const auto folder = root / "devices" / "virtual";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "bench.ini") << "kind=camera\nname=Bench\nsizes=" << width << "x" << height
                                      << "\nfps=" << fps << "\n";
}

struct GraphRun {
  double cpuPerFrameMs = 0, fps = 0, cpuShare = 0, rss1k = 0, rss10k = 0;
  long frames = 0;
};

// Runs the chain for `seconds` (or until `frames`, when given); RSS samples at 1k and 10k frames.
GraphRun RunGraph(double seconds, long frames = 0) {
  GraphRun result;
  Chain chain;
  if (!chain.Build()) {
    std::fprintf(stderr, "could not build the preview chain\n");
    return result;
  }
  chain.control->Run();
  // The first frames warm caches and the allocator; time from the tenth on.
  while (chain.counter.m_frames < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const long startFrames = chain.counter.m_frames;
  const double startCpu = CpuSeconds();
  const auto start = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const long n = chain.counter.m_frames;
    if (result.rss1k == 0 && n >= 1000) result.rss1k = ResidentMiB();
    if (result.rss10k == 0 && n >= 10000) result.rss10k = ResidentMiB();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (frames ? n >= frames : elapsed >= seconds) break;
  }
  const double cpu = CpuSeconds() - startCpu;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  result.frames = chain.counter.m_frames - startFrames;
  chain.control->Stop();
  result.cpuPerFrameMs = result.frames ? cpu * 1000 / static_cast<double>(result.frames) : 0;
  result.fps = static_cast<double>(result.frames) / wall;
  result.cpuShare = cpu / wall;
  return result;
}

// The same frame work without the graph: decode, convert bottom-up.
double RawCpuPerFrameMs(int width, int height, int frames) {
  auto loop = zel::media::MjpegLoop::Get(width, height);
  auto driver = zel::kernel::Minidriver::Open();
  std::vector<std::uint8_t> yuy2(static_cast<std::size_t>(width) * 2 * height);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3 * height), scratch;
  const double start = CpuSeconds();
  for (int i = 0; i < frames; ++i) {
    driver->ProcessFrame(loop->Frame(static_cast<std::uint64_t>(i)), yuy2.data(), width, height, {});
    // The camera's decoded frames are full range, and the converter reads them so.
    zel::media::filters::Yuy2ToRgb24BottomUp(yuy2.data(), width * 2, rgb.data(), width * 3, width, height,
                                             YuvRange::Full, scratch);
  }
  return (CpuSeconds() - start) * 1000 / frames;
}

}  // namespace

int main() {
  const auto root = std::filesystem::temp_directory_path() / ("zel-bench-graph-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  setenv("ZEL_ROOT", root.c_str(), 1);

  std::printf("%-10s %16s %16s %10s %10s %10s %12s %12s %12s\n", "size", "graph ms/frame", "loop ms/frame",
              "peer/ours", "overhead", "max fps", "CPU @30fps", "RSS 1k MiB", "RSS 10k MiB");
  const struct {
    int w, h;
  } sizes[] = {{640, 480}, {1280, 720}};
  for (const auto& s : sizes) {
    zel::media::MjpegLoop::Get(s.w, s.h);  // the camera's own encoding stays out of the timing
    UseCamera(root, s.w, s.h, 1000);
    const bool small = s.w == 640;
    const GraphRun fast = small ? RunGraph(0, 10'010) : RunGraph(5.0);
    const double raw = RawCpuPerFrameMs(s.w, s.h, small ? 2000 : 600);
    UseCamera(root, s.w, s.h, 30);
    const GraphRun live = RunGraph(5.0);
    char rss1k[16] = "-", rss10k[16] = "-";
    if (fast.rss1k > 0) std::snprintf(rss1k, sizeof rss1k, "%.1f", fast.rss1k);
    if (fast.rss10k > 0) std::snprintf(rss10k, sizeof rss10k, "%.1f", fast.rss10k);
    char size[16];
    std::snprintf(size, sizeof size, "%dx%d", s.w, s.h);
    std::printf("%-10s %16.3f %16.3f %9.2fx %9.1f%% %10.0f %11.1f%% %12s %12s\n", size, fast.cpuPerFrameMs, raw,
                raw / fast.cpuPerFrameMs, (fast.cpuPerFrameMs / raw - 1) * 100, fast.fps, live.cpuShare * 100, rss1k,
                rss10k);
  }
  std::filesystem::remove_all(root);
  return 0;
}
