// Recording cost: the MPEG-4 compressor filter and the AVI multiplexer with
// its file writer in the media graph, against encoding the same frames with
// libavcodec directly (colour conversion with libyuv, the same encoder and
// settings, no file).
//
// Frames: the virtual camera's scene at 640 x 480, decoded to YUY2 by the
// minidriver before timing. The graph's source hands them over as fast as the
// chain takes them, stamped at 30 frames a second. Reported: CPU time per
// frame for both, their ratio, the frame rate one core sustains; then the
// whole recording graph as the application builds it (camera at 30 frames a
// second and microphone, preview to a renderer beside the recording) for five
// seconds: its CPU share of one core and the frames the camera had to drop.
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/media/codecs/mp42/mp42compressor.h"
#include "platform/base/paths.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/kernel/minidriver.h"
#include "platform/media/baseclasses.h"
#include "platform/media/deviceregistry.h"
#include "platform/devices/virtualcamera.h"
#include "platform/media/tests/devicegraph.h"

namespace {

using zel::ComPtr;
using Clock = std::chrono::steady_clock;
constexpr int kWidth = 640, kHeight = 480;
// Integer division drops the fraction, so in 100 ns units a frame lasts 333333.
constexpr REFERENCE_TIME kFrameTime = kUnitsPerSecond / 30;

// The process clock adds up the CPU time of all threads, so work on the graph's streaming threads
// is charged as well as work done on the caller's. A sleeping thread adds nothing, which lets the
// callers poll while they measure. Only the difference of two readings means anything.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each buffer holds 640 * 2 * 480 = 614400 bytes, since YUY2 takes two bytes a pixel. That is the
// size FrameSource copies whole into its samples.
std::vector<std::vector<std::uint8_t>> CameraFrames(int count) {
  auto loop = zel::media::MjpegLoop::Get(kWidth, kHeight);
  auto driver = zel::kernel::Minidriver::Open();
  std::vector<std::vector<std::uint8_t>> frames;
  for (int i = 0; i < count; ++i) {
    frames.emplace_back(static_cast<std::size_t>(kWidth) * 2 * kHeight);
    driver->ProcessFrame(loop->Frame(static_cast<std::uint64_t>(i)), frames.back().data(), kWidth, kHeight, {});
  }
  return frames;
}

// Hands the frames over as fast as they are taken.
class FrameSource final : public CBaseFilter {
 public:
  // The filter keeps a reference to the caller's frames, not a copy, so they must outlive the
  // filter.
  explicit FrameSource(const std::vector<std::vector<std::uint8_t>>& frames)
      : CBaseFilter(u"Frames", nullptr, &m_lock, GUID_NULL), m_frames(frames) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<Pin>(this, &hr);
  }
  // The pin points back into this filter. It is destroyed here, while all members still exist;
  // left to the implicit order, m_delivered, declared after m_pin, would go before it.
  ~FrameSource() override { m_pin.reset(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
  // Counts buffers filled, not frames written to the file: FillBuffer raises it before the sample
  // goes downstream.
  long Delivered() const { return m_delivered.load(); }

 private:
  class Pin final : public CSourceStream {
   public:
    Pin(FrameSource* source, HRESULT* hr) : CSourceStream(u"Frames out", hr, source, u"Out"), m_source(source) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
      return type->Sub() == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
      // Position 0 is the only type on offer; any other position ends the enumeration.
      if (position != 0) return VFW_S_NO_MORE_ITEMS;
      *type = zel::media::VideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, kFrameTime);
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
      // Two buffers of one frame each, aligned to 16 bytes with no prefix. With two, one can be
      // filled while the other is still held downstream.
      ALLOCATOR_PROPERTIES want{2, kWidth * kHeight * 2, 16, 0}, actual{};
      return allocator->SetProperties(&want, &actual);
    }
    // Nothing here waits on a clock: the pace comes from how soon the chain gives a buffer back.
    // It returns S_OK each time, so the stream runs until the graph is stopped.
    HRESULT FillBuffer(IMediaSample* sample) override {
      const long n = m_source->m_delivered.load();
      // The frames repeat in a circle: with 60 of them, delivery 61 uses frame 1.
      const auto& frame = m_source->m_frames[static_cast<std::size_t>(n) % m_source->m_frames.size()];
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, frame.data(), frame.size());
      sample->SetActualDataLength(static_cast<long>(frame.size()));
      // Each sample starts where the one before ended, with no gap: sample 2 runs from 666666 to
      // 999999.
      const REFERENCE_TIME start = n * kFrameTime, end = start + kFrameTime;
      sample->SetTime(&start, &end);
      // An uncompressed frame depends on no other, so each one is a sync point.
      sample->SetSyncPoint(TRUE);
      // Raised last, once the stamps that use n are set. Only the streaming thread writes the
      // counter, so the separate load and add cannot lose a count; the atomic is for the measuring
      // thread that reads it.
      m_source->m_delivered.fetch_add(1);
      return S_OK;
    }

   private:
    FrameSource* m_source;
  };

  CCritSec m_lock;
  const std::vector<std::vector<std::uint8_t>>& m_frames;
  std::unique_ptr<Pin> m_pin;
  std::atomic<long> m_delivered{0};
};

ComPtr<IBaseFilter> NewCompressor() {
  HRESULT hr = S_OK;
  zel::CUnknown* object = zel::mp42::CreateCompressor(nullptr, &hr);
  ComPtr<IBaseFilter> filter;
  // The query gives the returned pointer its reference. If creation failed, the object is deleted
  // instead and the caller gets a null pointer.
  if (object && SUCCEEDED(hr)) object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.GetVoidAddressOf());
  else delete object;
  return filter;
}

// The compressor, the multiplexer and the writer, fed as fast as they take frames.
double OursCpuPerFrameMs(const std::vector<std::vector<std::uint8_t>>& frames, long count,
                         const std::filesystem::path& file) {
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.GetVoidAddressOf());
  CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                   builder.GetVoidAddressOf());
  if (!graph || !builder) return 0;
  builder->SetFiltergraph(graph.Get());
  // The raw pointer is kept beside the ComPtr because Delivered is not part of any COM interface.
  // The ComPtr owns the reference.
  auto* source = new FrameSource(frames);
  ComPtr<IBaseFilter> sourceFilter(source);
  ComPtr<IBaseFilter> compressor = NewCompressor(), mux;
  graph->AddFilter(sourceFilter.Get(), u"Frames");
  graph->AddFilter(compressor.Get(), u"Compressor");
  const std::u16string name = zel::PathToWide(file);
  // This call comes first because it yields the multiplexer that RenderStream needs as its end
  // point. The null category in RenderStream puts no condition on the source's pin.
  if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, name.c_str(), mux.GetAddressOf(), nullptr)) ||
      FAILED(builder->RenderStream(nullptr, &MEDIATYPE_Video, sourceFilter.Get(), compressor.Get(), mux.Get()))) {
    std::fprintf(stderr, "could not build the recording chain\n");
    return 0;
  }
  ComPtr<IMediaControl> control;
  graph.As(&control);
  control->Run();
  while (source->Delivered() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // By now at least ten frames have gone through, so building the graph and starting the encoder
  // stay out of the measurement.
  const long first = source->Delivered();
  const double start = CpuSeconds();
  while (source->Delivered() < first + count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double cpu = CpuSeconds() - start;
  // Counted again rather than taken as the requested number: the loop looks about once a
  // millisecond and the source may have run past the target. If 603 frames went through instead of
  // 600, the time is divided by 603.
  const long done = source->Delivered() - first;
  // Stopped only after both readings, so closing down the graph is not charged to the frames.
  control->Stop();
  return cpu * 1000 / static_cast<double>(done);
}

// libavcodec alone: the same conversion and encoder settings.
double PeerCpuPerFrameMs(const std::vector<std::vector<std::uint8_t>>& frames, long count) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
  AVCodecContext* codec = avcodec_alloc_context3(encoder);
  codec->time_base = {1, 30};
  codec->width = kWidth;
  codec->height = kHeight;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  // A fifth of a bit per pixel: 640 * 480 * 30 * 0.2 = 1843200 bits a second.
  codec->bit_rate = static_cast<std::int64_t>(kWidth * kHeight * 30 * 0.2);
  // At most 60 frames between key frames, which is two seconds at 30 frames a second.
  codec->gop_size = 60;
  codec->max_b_frames = 0;
  codec->thread_count = 1;
  if (avcodec_open2(codec, encoder, nullptr) < 0) return 0;
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  // Format, width and height must be set before this call, as the plane sizes are worked out from
  // them. Zero leaves the alignment to the library.
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  std::size_t bytes = 0;
  const double start = CpuSeconds();
  for (long i = 0; i < count; ++i) {
    const auto& yuy2 = frames[static_cast<std::size_t>(i) % frames.size()];
    // The encoder may still hold a reference to the buffers of the last frame sent. This gives the
    // frame buffers of its own in that case, so the conversion does not overwrite pixels still in
    // use.
    av_frame_make_writable(frame);
    libyuv::YUY2ToI420(yuy2.data(), kWidth * 2, frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                       frame->data[2], frame->linesize[2], kWidth, kHeight);
    // The time base is 1/30 second, so the frame index is the time stamp.
    frame->pts = i;
    avcodec_send_frame(codec, frame);
    // One frame may give no packet or several. The loop takes what is ready and ends when the
    // encoder wants more input.
    while (avcodec_receive_packet(codec, packet) == 0) {
      bytes += static_cast<std::size_t>(packet->size);
      av_packet_unref(packet);
    }
  }
  const double cpu = CpuSeconds() - start;
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&codec);
  // The byte total proves that the encoder produced something. Without output the result is 0 and
  // not a time that looks fast.
  return bytes ? cpu * 1000 / static_cast<double>(count) : 0;
}

// The application's recording graph on the virtual camera at 30 frames a second.
struct Live {
  // CPU seconds per second of wall time; 1.0 is one core fully used, and several threads together
  // can exceed it.
  double cpuShare = 0;
  long delivered = 0, dropped = 0;
};
Live LiveRecording(const std::filesystem::path& file, double seconds) {
  Live live;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.GetVoidAddressOf());
  CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                   builder.GetVoidAddressOf());
  builder->SetFiltergraph(graph.Get());
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
  ComPtr<IBaseFilter> mic = zel::test::BindFirstDevice(CLSID_AudioInputDeviceCategory);
  ComPtr<IBaseFilter> compressor = NewCompressor(), mux, renderer;
  CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.GetVoidAddressOf());
  // From here on a failure returns the zeroed result.
  if (!camera || !mic || !compressor || !renderer) return live;
  graph->AddFilter(camera.Get(), u"Camera");
  graph->AddFilter(mic.Get(), u"Microphone");
  graph->AddFilter(compressor.Get(), u"Compressor");
  const std::u16string name = zel::PathToWide(file);
  // The two capture streams must return exactly S_OK, so a success code with a reservation also
  // counts as failure. The preview only has to succeed, because the builder reports a different
  // success code when it has to split the capture pin to make a preview.
  if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, name.c_str(), mux.GetAddressOf(), nullptr)) ||
      builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), compressor.Get(), mux.Get()) !=
          S_OK ||
      FAILED(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), nullptr, renderer.Get())) ||
      builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, mic.Get(), nullptr, mux.Get()) != S_OK) {
    std::fprintf(stderr, "could not build the live recording graph\n");
    return live;
  }
  ComPtr<IAMDroppedFrames> counter;
  builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), IID_IAMDroppedFrames,
                         counter.GetVoidAddressOf());
  ComPtr<IMediaControl> control;
  graph.As(&control);
  control->Run();
  // Half a second for the graph to settle, so start-up work and early drops fall outside the
  // window.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The counters are running totals, so the result is the difference of two readings.
  long delivered0 = 0, dropped0 = 0, delivered1 = 0, dropped1 = 0;
  counter->GetNumNotDropped(&delivered0);
  counter->GetNumDropped(&dropped0);
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = CpuSeconds() - cpu0;
  // The sleep may last longer than asked, so the share is divided by the time that really passed:
  // 1 second of CPU in 5 seconds of wall time gives 0.2, printed as 20.0%.
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  counter->GetNumNotDropped(&delivered1);
  counter->GetNumDropped(&dropped1);
  control->Stop();
  live.cpuShare = cpu / wall;
  live.delivered = delivered1 - delivered0;
  live.dropped = dropped1 - dropped0;
  return live;
}

}  // namespace

int main() {
  // The process id keeps runs going on at the same time out of each other's folders.
  const auto root = std::filesystem::temp_directory_path() / ("zel-bench-recording-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "devices" / "virtual");
  // Set before the first driver or device is opened below.
  setenv("ZEL_ROOT", root.c_str(), 1);
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(root / "devices" / "virtual" / "cam.ini") << "kind=camera\nname=Bench\nsizes=640x480\nfps=30\n";
  std::ofstream(root / "devices" / "virtual" / "mic.ini") << "kind=microphone\nname=Bench microphone\n";

  // Two seconds of the scene, about 37 MB. The 600 frames of a measurement go through it ten
  // times.
  const auto frames = CameraFrames(60);
  constexpr long kFrames = 600;
  // Alternated three times, the best of each: the machine is shared.
  double ours = 1e9, peer = 1e9;
  for (int round = 0; round < 3; ++round) {
    peer = std::min(peer, PeerCpuPerFrameMs(frames, kFrames));
    ours = std::min(ours, OursCpuPerFrameMs(frames, kFrames, root / "ours.avi"));
  }
  std::printf("%-34s %12s %12s %10s %14s\n", "640x480, 600 frames", "ours ms/frame", "peer ms/frame", "peer/ours",
              "max fps (ours)");
  // A ratio above 1 means that the graph costs less CPU than the bare encoder. The rate is 1000
  // over the cost, so 2 ms a frame gives 500; a cost of 0, which marks a failed run, prints 0.
  std::printf("%-34s %12.3f %12.3f %9.2fx %14.0f\n", "compressor + AVI mux vs libavcodec", ours, peer, peer / ours,
              ours > 0 ? 1000 / ours : 0);
  const Live live = LiveRecording(root / "live.avi", 5.0);
  std::printf("recording graph with preview, camera at 30 fps: CPU %.1f%% of one core, %ld frames taken, %ld dropped\n",
              live.cpuShare * 100, live.delivered, live.dropped);
  // Both recordings lie in this folder. The graphs that wrote them were released when their
  // functions returned.
  std::filesystem::remove_all(root);
  return 0;
}
