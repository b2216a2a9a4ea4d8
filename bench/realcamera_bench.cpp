// The real camera path, frame by frame: a USB camera's MJPEG frames (4:2:2,
// no Huffman tables) taken by the V4L2 capture filter, given the standard
// tables and decoded to YUY2 by the package's decoder through the minidriver,
// then previewed (the graph's YUY2 to RGB24 converter and the video renderer,
// as the application's preview has them; with no window to own it the
// renderer takes each frame without presenting it). Against it: the same
// frames decoded by libjpeg-turbo to planar 4:2:2 (tjDecompressToYUV2) and
// turned into the same bottom-up RGB24 picture by libyuv (I422ToRGB24Matrix
// with JPEG's full-range matrix, as the converter reads the camera's decoded
// frames), the shortest way to that picture with those libraries.
//
// The camera is the emulated one: the program re-runs itself with the
// emulator preloaded, with a sysfs tree and an emulator configuration of its
// own in a temporary folder.
//
// What is measured, and how the emulator is taken out: the emulator renders
// and encodes each frame in whichever thread asks the device for it, which is
// the capture filter's streaming thread, so the graph's process CPU holds the
// emulator's work too. Before the graph runs, a plain loop streams from the
// emulated device for the same frame size (poll, dequeue, requeue: the same
// calls the filter makes, the same buffer count) and its CPU per frame is the
// emulator's cost; the emulator encodes only frames that have a buffer to go
// to, so that cost goes with each frame taken. The loop runs again after the
// graphs and the lower cost of the two counts. Our CPU per frame is the
// graph's process CPU per frame taken from the device minus that. The frames
// the first loop took are kept and are what the decoders run over.
//
// Reported per size, the camera at 30 frames a second: our CPU per frame, the
// peer's, their ratio; the decode alone (minidriver against
// tjDecompressToYUV2); the frames per second the preview delivered; and with
// recording running too (the capture stream through the MPEG-4 version 2
// compressor into the AVI multiplexer and its file, preview beside it, the
// virtual microphone into the file as the application records sound): our
// CPU per frame, frames delivered per second, video frames the file holds per
// second of recording.
#include <libyuv.h>
#include <poll.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/codecs/mp42/mp42compressor.h"
#include "platform/base/paths.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/kernel/minidriver.h"
#include "platform/media/filters/internal/yuy2rows.h"
#include "platform/media/baseclasses.h"
#include "platform/media/capture.h"
#include "platform/media/capture/internal/v4l2camera.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/tests/devicegraph.h"
#include "platform/media/videosurface.h"
#include "platform/testsupport/emucam/environment.h"
#include "platform/testsupport/sysfsfixture.h"
#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using zel::ComPtr;
using Clock = std::chrono::steady_clock;
using Frame = std::vector<std::uint8_t>;

constexpr const char* kNode = "/dev/video42";
constexpr REFERENCE_TIME kFrameTime = kUnitsPerSecond / 30;
constexpr std::uint32_t kBuffers = 4;  // as many as the capture filter queues
constexpr double kSeconds = 4.0;       // each live run, after its warm-up

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- The emulator alone -------------------------------------------------

struct DeviceRun {
  double cpuPerFrameMs = 0;
  std::vector<Frame> frames;  // the first ones taken, as the camera sent them
};

// Streams MJPEG at that size for `seconds` as the capture filter does and
// keeps the first `keep` frames. Empty frames on any failure.
DeviceRun StreamDevice(int width, int height, double seconds, std::size_t keep) {
  DeviceRun run;
  zel::media::v4l2::Device device;
  if (device.Open(kNode) != 0) return run;
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  format.fmt.pix.width = static_cast<std::uint32_t>(width);
  format.fmt.pix.height = static_cast<std::uint32_t>(height);
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe = {1, 30};
  v4l2_requestbuffers request{};
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  request.count = kBuffers;
  if (device.Ioctl(VIDIOC_S_FMT, &format) != 0 || device.Ioctl(VIDIOC_S_PARM, &parm) != 0 ||
      device.Ioctl(VIDIOC_REQBUFS, &request) != 0)
    return run;
  struct Mapping {
    void* data;
    std::size_t length;
  };
  std::vector<Mapping> mappings;
  bool ready = true;
  for (std::uint32_t i = 0; i < request.count && ready; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    ready = device.Ioctl(VIDIOC_QUERYBUF, &b) == 0;
    void* data = ready ? mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, device.fd(), b.m.offset) : nullptr;
    ready = ready && data != MAP_FAILED;
    if (ready) mappings.push_back({data, b.length});
    ready = ready && device.Ioctl(VIDIOC_QBUF, &b) == 0;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ready && device.Ioctl(VIDIOC_STREAMON, &type) == 0) {
    long taken = 0, counted = 0;
    double cpu0 = 0;
    Clock::time_point start;
    for (;;) {
      pollfd fd{device.fd(), POLLIN, 0};
      if (poll(&fd, 1, 1000) <= 0) break;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (device.Ioctl(VIDIOC_DQBUF, &b) != 0 || b.index >= mappings.size()) break;
      if (run.frames.size() < keep) {
        const auto* data = static_cast<const std::uint8_t*>(mappings[b.index].data);
        run.frames.emplace_back(data, data + std::min<std::size_t>(b.bytesused, mappings[b.index].length));
      }
      device.Ioctl(VIDIOC_QBUF, &b);
      // The first frames warm the encoder and the caches, as in the graph runs.
      if (++taken == 10) {
        cpu0 = CpuSeconds();
        start = Clock::now();
      } else if (taken > 10) {
        ++counted;
        if (Since(start) >= seconds) break;
      }
    }
    if (counted > 0) run.cpuPerFrameMs = (CpuSeconds() - cpu0) * 1000 / static_cast<double>(counted);
    device.Ioctl(VIDIOC_STREAMOFF, &type);
  }
  for (const Mapping& m : mappings) munmap(m.data, m.length);
  return run;
}

// ---- Decoding in a loop -------------------------------------------------

constexpr int kLoopFrames = 150;

// Repeats `work` over the frames; CPU milliseconds a frame.
template <typename Work>
double LoopCpuPerFrameMs(const std::vector<Frame>& frames, Work&& work) {
  work(frames.front());  // first-use costs stay out
  const double start = CpuSeconds();
  for (int i = 0; i < kLoopFrames; ++i) work(frames[static_cast<std::size_t>(i) % frames.size()]);
  return (CpuSeconds() - start) * 1000 / kLoopFrames;
}

struct Loops {
  double oursDecode = 0, oursWork = 0, peerDecode = 0, peerPath = 0;
  int maxLumaDifference = -1;  // between the two decoders' pictures of one frame
  bool ok = false;
  bool packageDecoder = false;  // false: the minidriver fell back to libjpeg-turbo
};

Loops DecodeLoops(const std::vector<Frame>& frames, int width, int height) {
  Loops loops;
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  Frame yuy2(w * 2 * h), planar(w * 2 * h), rgb(w * 3 * h);
  auto driver = zel::kernel::Minidriver::Open();
  loops.packageDecoder = driver->hasStreamDecoder();
  bool oursOk = true, peerOk = true;
  const auto oursDecode = [&](const Frame& f) {
    oursOk = driver->ProcessFrame(f, yuy2.data(), width, height, {}) && oursOk;
  };
  // The frame's work without the graph: the decode, then the converter's
  // own libyuv passes (row by row through ARGB by the full-range matrix,
  // rows landing bottom-up).
  Frame scratch;
  const auto oursWork = [&](const Frame& f) {
    oursDecode(f);
    zel::media::filters::Yuy2ToRgb24BottomUp(yuy2.data(), width * 2, rgb.data(), width * 3, width, height,
                                             YuvRange::Full, scratch);
  };
  tjhandle tj = tjInitDecompress();
  if (!tj) return loops;
  // One buffer, planes without row padding: Y, then U and V at half width.
  const std::uint8_t* planes[3] = {planar.data(), planar.data() + w * h, planar.data() + w * h + w / 2 * h};
  const int strides[3] = {width, width / 2, width / 2};
  const auto decode = [&](const Frame& f) {
    peerOk = tjDecompressToYUV2(tj, f.data(), static_cast<unsigned long>(f.size()), planar.data(), width, 1, height,
                                0) == 0 &&
             peerOk;
  };
  const auto peerPath = [&](const Frame& f) {
    decode(f);
    // Rows bottom-up, as the converter writes them.
    libyuv::I422ToRGB24Matrix(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                              rgb.data() + (h - 1) * w * 3, -width * 3, &libyuv::kYuvJPEGConstants, width, height);
  };
  // Alternated, the best of three: the machine may be shared.
  loops.oursDecode = loops.oursWork = loops.peerDecode = loops.peerPath = 1e9;
  for (int round = 0; round < 3; ++round) {
    loops.oursDecode = std::min(loops.oursDecode, LoopCpuPerFrameMs(frames, oursDecode));
    loops.oursWork = std::min(loops.oursWork, LoopCpuPerFrameMs(frames, oursWork));
    loops.peerDecode = std::min(loops.peerDecode, LoopCpuPerFrameMs(frames, decode));
    loops.peerPath = std::min(loops.peerPath, LoopCpuPerFrameMs(frames, peerPath));
  }
  // Both must have decoded the same picture for the times to compare.
  oursDecode(frames.front());
  decode(frames.front());
  loops.maxLumaDifference = 0;
  for (std::size_t i = 0; i < w * h; ++i)
    loops.maxLumaDifference = std::max(loops.maxLumaDifference, std::abs(int{yuy2[i * 2]} - int{planar[i]}));
  tjDestroy(tj);
  loops.ok = oursOk && peerOk;
  return loops;
}

// ---- The graphs -------------------------------------------------------------

ComPtr<IBaseFilter> BindCamera(const std::u16string& devicePath) {
  ComPtr<IBaseFilter> camera;
  for (auto& entry : zel::media::ListDevices(CLSID_VideoInputDeviceCategory))
    if (entry.devicePath == devicePath) entry.bind(IID_IBaseFilter, camera.GetVoidAddressOf());
  return camera;
}

ComPtr<IBaseFilter> NewCompressor() {
  HRESULT hr = S_OK;
  zel::CUnknown* object = zel::mp42::CreateCompressor(nullptr, &hr);
  ComPtr<IBaseFilter> filter;
  if (object && SUCCEEDED(hr)) object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.GetVoidAddressOf());
  else delete object;
  return filter;
}

// Video frames in an AVI file; -1 when it cannot be read.
long VideoFramesIn(const fs::path& file) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return -1;
  long frames = -1;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
      frames = 0;
      AVPacket* packet = av_packet_alloc();
      while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == video) ++frames;
        av_packet_unref(packet);
      }
      av_packet_free(&packet);
    }
  }
  avformat_close_input(&context);
  return frames;
}

struct LiveRun {
  double cpuPerFrameMs = 0;  // process CPU per frame taken from the device
  double deliveredFps = 0, renderedFps = 0, recordedFps = 0;
  bool ok = false;
};

// The camera at width x height, 30 frames a second, previewing; recording too
// when `file` is not empty.
LiveRun RunGraph(const std::u16string& devicePath, int width, int height, const fs::path& file) {
  LiveRun run;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.GetVoidAddressOf());
  CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                   builder.GetVoidAddressOf());
  ComPtr<IBaseFilter> camera = BindCamera(devicePath), renderer;
  CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.GetVoidAddressOf());
  if (!graph || !builder || !camera || !renderer) {
    std::fprintf(stderr, "no graph, camera or renderer\n");
    return run;
  }
  builder->SetFiltergraph(graph.Get());
  graph->AddFilter(camera.Get(), u"Camera");
  graph->AddFilter(renderer.Get(), u"Video Renderer");
  ComPtr<IAMStreamConfig> config;
  builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), IID_IAMStreamConfig,
                         config.GetVoidAddressOf());
  CMediaType type;
  type = zel::media::VideoType(MEDIASUBTYPE_YUY2, width, height, kFrameTime);
  if (!config || FAILED(config->SetFormat(type.Ptr()))) {
    std::fprintf(stderr, "the camera refused %dx%d\n", width, height);
    return run;
  }
  if (!file.empty()) {
    ComPtr<IBaseFilter> compressor = NewCompressor(), mux;
    ComPtr<IBaseFilter> mic = zel::test::BindFirstDevice(CLSID_AudioInputDeviceCategory);
    if (!compressor || !mic) {
      std::fprintf(stderr, "no compressor or microphone\n");
      return run;
    }
    graph->AddFilter(compressor.Get(), u"Compressor");
    graph->AddFilter(mic.Get(), u"Microphone");
    const std::u16string name = zel::PathToWide(file);
    if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, name.c_str(), mux.GetAddressOf(), nullptr)) ||
        builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), compressor.Get(), mux.Get()) !=
            S_OK ||
        builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, mic.Get(), nullptr, mux.Get()) != S_OK) {
      std::fprintf(stderr, "could not build the recording graph\n");
      return run;
    }
    // As the application sets it up: sound leads.
    ComPtr<IConfigAviMux> muxConfig;
    if (SUCCEEDED(mux.As(&muxConfig))) {
      muxConfig->SetOutputCompatibilityIndex(TRUE);
      muxConfig->SetMasterStream(1);
    }
  }
  if (FAILED(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), nullptr, renderer.Get()))) {
    std::fprintf(stderr, "could not build the preview\n");
    return run;
  }
  ComPtr<IAMDroppedFrames> counts;
  builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), IID_IAMDroppedFrames,
                         counts.GetVoidAddressOf());
  ComPtr<IRendererFrameCounts> rendered;
  renderer.As(&rendered);
  ComPtr<IMediaControl> control;
  graph.As(&control);
  if (!counts || !rendered || !control || FAILED(control->Run())) {
    std::fprintf(stderr, "the graph did not run\n");
    return run;
  }
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long delivered0 = 0, rendered0 = 0, delivered1 = 0, rendered1 = 0;
  counts->GetNumNotDropped(&delivered0);
  rendered->GetFramesRendered(&rendered0);
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
  const double cpu = CpuSeconds() - cpu0;
  const double wall = Since(wall0);
  counts->GetNumNotDropped(&delivered1);
  rendered->GetFramesRendered(&rendered1);
  control->Stop();
  const double recorded = Since(started);
  const long delivered = delivered1 - delivered0;
  // Frames lost for want of a buffer were never encoded, so the emulator's
  // cost goes with the frames delivered (none is refused here).
  run.cpuPerFrameMs = delivered > 0 ? cpu * 1000 / static_cast<double>(delivered) : 0;
  run.deliveredFps = static_cast<double>(delivered) / wall;
  run.renderedFps = static_cast<double>(rendered1 - rendered0) / wall;
  if (!file.empty()) {
    graph.Reset();  // the multiplexer finishes its file when it goes
    const long frames = VideoFramesIn(file);
    run.recordedFps = frames >= 0 ? static_cast<double>(frames) / recorded : -1;
  }
  run.ok = delivered > 0;
  return run;
}

int Bench() {
  zel::test::ScopedPlatformRoot root;
  fs::create_directories(root.path() / "devices" / "virtual");
  std::ofstream(root.path() / "devices" / "virtual" / "mic.ini") << "kind=microphone\nname=Bench microphone\n";
  zel::test::SysfsFixture sysfs;
  sysfs.Add({.node = "video42", .devname = "video42", .name = "Zel USB2.0 Camera"});
  const auto usb = zel::ReadUsbVideoInterface("video42");
  if (!usb) {
    std::fprintf(stderr, "the sysfs tree names no camera\n");
    return 1;
  }

  // The compressor's encoder warns on every frame whose coefficients it
  // clips, which at these sizes is most of them; the table is the output.
  av_log_set_level(AV_LOG_ERROR);

  std::printf("camera at 30 fps; CPU in ms per frame; emulator's own cost taken out (see the source)\n");
  std::printf("%-10s %9s %9s %9s %9s | %9s %9s %9s %9s | %8s %8s | %9s %8s %8s\n", "size", "emulator", "ours",
              "peer", "peer/ours", "ours loop", "ours dec", "peer dec", "peer/ours", "prev fps", "rendered",
              "rec ours", "rec fps", "file fps");
  const struct {
    int w, h;
  } sizes[] = {{1280, 720}, {1920, 1080}};
  int status = 0;
  for (const auto& s : sizes) {
    const DeviceRun device = StreamDevice(s.w, s.h, kSeconds, 30);
    if (device.frames.empty() || device.cpuPerFrameMs <= 0) {
      std::fprintf(stderr, "could not stream %dx%d from the emulated camera\n", s.w, s.h);
      status = 1;
      continue;
    }
    const Loops loops = DecodeLoops(device.frames, s.w, s.h);
    const LiveRun preview = RunGraph(usb->devicePath, s.w, s.h, {});
    const LiveRun recording =
        RunGraph(usb->devicePath, s.w, s.h, root.path() / ("recording-" + std::to_string(s.h) + ".avi"));
    // The emulator's cost once more, after the graphs; the lower of the two
    // is taken out, which if anything leaves ours the higher.
    const DeviceRun again = StreamDevice(s.w, s.h, kSeconds, 0);
    const double emulator =
        again.cpuPerFrameMs > 0 ? std::min(device.cpuPerFrameMs, again.cpuPerFrameMs) : device.cpuPerFrameMs;
    if (!loops.ok || !preview.ok || !recording.ok) {
      std::fprintf(stderr, "%dx%d: a decoder refused a frame or a graph did not run\n", s.w, s.h);
      status = 1;
    }
    if (!loops.packageDecoder) std::fprintf(stderr, "the package's decoder is not loaded: ours is libjpeg-turbo\n");
    if (loops.maxLumaDifference > 2) {
      std::fprintf(stderr, "%dx%d: the decoders' pictures differ by up to %d in luma\n", s.w, s.h,
                   loops.maxLumaDifference);
      status = 1;
    }
    const double ours = preview.cpuPerFrameMs - emulator;
    const double recordingOurs = recording.cpuPerFrameMs - emulator;
    char size[16];
    std::snprintf(size, sizeof size, "%dx%d", s.w, s.h);
    std::printf("%-10s %9.2f %9.2f %9.2f %8.2fx | %9.2f %9.2f %9.2f %8.2fx | %8.1f %8.1f | %9.2f %8.1f %8.1f\n",
                size, emulator, ours, loops.peerPath, loops.peerPath / ours, loops.oursWork, loops.oursDecode,
                loops.peerDecode,
                loops.peerDecode / loops.oursDecode, preview.deliveredFps, preview.renderedFps, recordingOurs,
                recording.deliveredFps, recording.recordedFps);
    std::fflush(stdout);
  }
  std::printf(
      "emulator: its render+encode per frame, alone; ours: preview graph CPU per frame minus it; peer: libjpeg-turbo\n"
      "to planar 4:2:2 + libyuv to bottom-up full-range RGB24; ours loop: our decode + the converter's libyuv passes without\n"
      "the graph; dec: decode alone (ours to YUY2 with the tables inserted);\n"
      "prev fps / rendered: frames the camera delivered / the renderer took per second, preview only;\n"
      "rec: recording + preview: ours CPU per frame, frames delivered per second, video frames in the file per\n"
      "second of the graph's run\n");
  return status;
}

}  // namespace

// Runs again with the emulator preloaded and a configuration file of its own.
int main(int, char** argv) {
  if (!zel::test::EmulatedCameraPreloaded()) {
    zel::test::PreloadEmulatedCamera(ZEL_EMUCAM_LIBRARY);
    const fs::path folder = fs::temp_directory_path() / ("zel-realcamera-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::string config = "[";
    config += kNode;
    config += "]\ncard=Zel USB2.0 Camera\n";
    std::ofstream(folder / "camera.conf") << config;
    setenv("ZEL_EMUCAM_CONFIG", (folder / "camera.conf").c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("re-running with the emulated camera");
    return 1;
  }
  const int status = Bench();
  std::error_code ec;
  fs::remove_all(fs::path(std::getenv("ZEL_EMUCAM_CONFIG")).parent_path(), ec);
  return status;
}
