// The stream decoder against libjpeg-turbo (planar decode without upsampling,
// fast and accurate inverse DCT) and FFmpeg's MJPEG decoder, each followed by
// packing to YUY2, on camera-like 4:2:2 quality-85 frames, baseline and
// progressive (libjpeg's standard progression). libyuv has no 4:2:2 JPEG
// decoder; its packer (I422ToYUY2) stands in for ours after libjpeg-turbo's
// decode in the "_libyuv" cases.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <string>
#include <vector>

#include "kernel/decoder/streamdecoder.h"
#include "kernel/decoder/tests/testframes.h"

namespace {

using zel::testframes::Bytes;

// Times the decoding of one JPEG frame to packed YUY2 at three sizes. Frame makes and caches the
// test pictures, so both sides of a case read the same bytes. Ours gets YUY2 straight from
// DecodeDll, while Turbo and Ffmpeg decode to planes and then pack them inside the timed loop.
// Registration happens during static initialization, and the case names tie each decoder to its
// peer and to the plain copy of the same size.
struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

std::string SizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Encodes a picture on first request and finds it by key afterwards, "640x480" for baseline and
// "640x480p" for progressive. The reference holds only until a call adds another picture, because
// growth of the vector can move the entries; each benchmark therefore calls this once, before its
// loop.
const Bytes& Frame(Size s, bool progressive = false) {
  static std::vector<std::pair<std::string, Bytes>> frames;
  const std::string key = SizeName(s) + (progressive ? "p" : "");
  for (auto& [name, jpeg] : frames)
    if (name == key) return jpeg;
  frames.emplace_back(key, zel::testframes::CameraFrame(s.w, s.h, {.quality = 85, .progressive = progressive}, 9));
  return frames.back().second;
}

// Interleaves 4:2:2 planes as Y0 U Y1 V, two pixels sharing one chroma pair. Source strides may
// exceed the width, but output rows are tight at 2 * w bytes. The width must be even: at 640 the
// last pair, p = 319, fills bytes 1276 to 1279 of the row.
void PackPlanes(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int yStride, int cStride, int w,
                int h, std::uint8_t* out) {
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* yr = y + static_cast<std::size_t>(row) * yStride;
    const std::uint8_t* ur = u + static_cast<std::size_t>(row) * cStride;
    const std::uint8_t* vr = v + static_cast<std::size_t>(row) * cStride;
    std::uint8_t* o = out + static_cast<std::size_t>(row) * w * 2;
    for (int p = 0; p < w / 2; ++p) {
      o[4 * p] = yr[2 * p];
      o[4 * p + 1] = ur[p];
      o[4 * p + 2] = yr[2 * p + 1];
      o[4 * p + 3] = vr[p];
    }
  }
}

void Ours(benchmark::State& state, Size s, bool progressive) {
  const Bytes& jpeg = Frame(s, progressive);
  DllInitialize(u"");
  Bytes out(static_cast<std::size_t>(s.w) * 2 * s.h);
  for (auto _ : state) {
    const ULONG n = DecodeDll(jpeg.data(), out.data(), static_cast<ULONG>(jpeg.size()), static_cast<ULONG>(out.size()));
    // Success means the whole YUY2 frame was produced, 614400 bytes at 640x480.
    if (n != out.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  DllUnload();
}

// The flags select the inverse DCT, and libyuvPacks selects the packer, so the same decode can be
// timed with either one.
void Turbo(benchmark::State& state, Size s, int flags, bool progressive, bool libyuvPacks) {
  const Bytes& jpeg = Frame(s, progressive);
  tjhandle tj = tjInitDecompress();
  // Component 1 is chroma, half as wide as luma in 4:2:2 (320 for 640) but just as high, hence cw
  // * s.h bytes for each chroma plane.
  const int cw = tjPlaneWidth(1, s.w, TJSAMP_422);
  Bytes y(static_cast<std::size_t>(s.w) * s.h), u(static_cast<std::size_t>(cw) * s.h), v(u.size());
  Bytes out(static_cast<std::size_t>(s.w) * 2 * s.h);
  unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  int strides[3] = {s.w, cw, cw};
  for (auto _ : state) {
    if (tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, s.w, strides, s.h, flags) != 0)
      state.SkipWithError("decode failed");
    if (libyuvPacks)
      libyuv::I422ToYUY2(y.data(), s.w, u.data(), cw, v.data(), cw, out.data(), 2 * s.w, s.w, s.h);
    else
      PackPlanes(y.data(), u.data(), v.data(), s.w, cw, s.w, s.h, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}

void Ffmpeg(benchmark::State& state, Size s) {
  const Bytes& jpeg = Frame(s);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Must be set before avcodec_open2 to take effect; it keeps the decoder to a single thread.
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // FFmpeg's bit readers may run past the end of the input, so the buffer carries the required
  // padding, while packet->size counts the JPEG alone.
  Bytes data(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(data.data(), jpeg.data(), jpeg.size());
  Bytes out(static_cast<std::size_t>(s.w) * 2 * s.h);
  for (auto _ : state) {
    // The packet only borrows this memory, so the vector still owns it after av_packet_free.
    packet->data = data.data();
    packet->size = static_cast<int>(jpeg.size());
    // One packet yields one picture here. Receiving releases the frame's previous buffers first,
    // so one AVFrame serves all iterations.
    if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0) {
      state.SkipWithError("decode failed");
      // Going on would pack planes that the failed decode never filled.
      break;
    }
    // FFmpeg may pad its rows for alignment, so the strides come from linesize and not from the
    // width.
    PackPlanes(frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1], s.w, s.h,
               out.data());
    benchmark::DoNotOptimize(out.data());
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}

// Copies as many bytes as one YUY2 frame, 1843200 at 1280x720, as the unit for the summary's copy
// cost.
void Memcpy(benchmark::State& state, Size s) {
  const Bytes src(static_cast<std::size_t>(s.w) * 2 * s.h, 1);
  Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
}

// Initializing this constant runs the lambda before main, so the cases exist when main starts the
// benchmarks. Ours is registered again under each prefix because the summary matches a peer only
// with the "ours" of the same case name.
const bool kRegistered = [] {
  for (Size s : kSizes) {
    const std::string n = SizeName(s);
    // peer/ours per case: libjpeg-turbo accurate, libjpeg-turbo fast, FFmpeg.
    benchmark::RegisterBenchmark(("DecodeVsTurboAccurate/" + n + "/ours").c_str(), Ours, s, false);
    benchmark::RegisterBenchmark(("DecodeVsTurboAccurate/" + n + "/peer").c_str(), Turbo, s, TJFLAG_ACCURATEDCT, false, false);
    // The suffix stands before the size, so this pair gets its own row and the name still ends in
    // the "WxH" that finds the Memcpy case.
    benchmark::RegisterBenchmark(("DecodeVsTurboAccurate_libyuv/" + n + "/ours").c_str(), Ours, s, false);
    benchmark::RegisterBenchmark(("DecodeVsTurboAccurate_libyuv/" + n + "/peer").c_str(), Turbo, s, TJFLAG_ACCURATEDCT,
                                 false, true);
    benchmark::RegisterBenchmark(("DecodeVsTurboFast/" + n + "/ours").c_str(), Ours, s, false);
    benchmark::RegisterBenchmark(("DecodeVsTurboFast/" + n + "/peer").c_str(), Turbo, s, TJFLAG_FASTDCT, false, false);
    // Both sides pass true for progressive and so decode the same cached picture.
    benchmark::RegisterBenchmark(("ProgressiveVsTurboAccurate/" + n + "/ours").c_str(), Ours, s, true);
    benchmark::RegisterBenchmark(("ProgressiveVsTurboAccurate/" + n + "/peer").c_str(), Turbo, s, TJFLAG_ACCURATEDCT, true, false);
    benchmark::RegisterBenchmark(("DecodeVsFfmpeg/" + n + "/ours").c_str(), Ours, s, false);
    benchmark::RegisterBenchmark(("DecodeVsFfmpeg/" + n + "/peer").c_str(), Ffmpeg, s);
    benchmark::RegisterBenchmark(("Memcpy/" + n + "/ours").c_str(), Memcpy, s);
  }
  return true;
}();

}  // namespace
