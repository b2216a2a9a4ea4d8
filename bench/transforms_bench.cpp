// The per-frame passes of the two filters and the picture resize, against the
// nearest OpenCV operation, against libyuv's where it has one (as the second
// peer), and against a plain copy of the frame.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <random>
#include <span>
#include <vector>

#include "app/resizepixels.h"
#include "assets/artfiles/artfiles.h"
#include "filters/overlay/overlaytransform.h"
#include "filters/reversal/reversaltransform.h"
#include "platform/base/cpu.h"

namespace {

struct Size {
  int w, h;
};
// The smaller size must stay first: Register runs the narrower tiers only for cases whose width
// equals that of the first entry.
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};

// A fixed seed gives the same bytes on each run, so results can be compared between runs and
// between the two sides of a case.
std::vector<BYTE> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(rng());
  return v;
}

std::string SizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A reversal filter set to one operation, run over one frame again and again.
// `tier`: the vector paths allowed, all of them when null.
void RunReversal(benchmark::State& state, int w, int h, void (*configure)(zel::CReversalTransform&),
                 const zel::cpu::Tier* tier = nullptr) {
  // The tier can run only if the processor has all of its features. If the tier needs bits 0111
  // and 0011 are detected, the intersection differs from the mask and the case is skipped instead
  // of timing a narrower path under the wrong name.
  if (tier && (tier->mask & zel::cpu::Detected()) != tier->mask) return state.SkipWithError("tier not available");
  // Must stay in scope until the loop ends, as the limit holds for the lifetime of this object. It
  // is set before the filter is created.
  const zel::cpu::ScopedMask mask(tier ? tier->mask : zel::cpu::kAllFeatures);
  zel::CReversalTransform r;
  r.SetVideoSize(w, h);
  configure(r);
  auto frame = RandomBytes(static_cast<std::size_t>(w) * h * 3, 1);
  for (auto _ : state) {
    // The pass works in place, so each iteration takes the output of the one before: a flip
    // restores the frame every second time. The OpenCV and libyuv runs read an unchanged source
    // instead.
    r.Transform(frame.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
  }
}

void RunOpenCv(benchmark::State& state, int w, int h, void (*op)(const cv::Mat&, cv::Mat&)) {
  auto bytes = RandomBytes(static_cast<std::size_t>(w) * h * 3, 1);
  // The matrix only wraps the bytes, so the vector has to live as long as src is used. No row
  // padding is given: a row is exactly w * 3 bytes.
  cv::Mat src(h, w, CV_8UC3, bytes.data()), dst;
  // One untimed call lets OpenCV allocate the destination. Later calls find it with the right size
  // and type and reuse it, so the loop does not time the allocation.
  op(src, dst);
  for (auto _ : state) {
    op(src, dst);
    benchmark::DoNotOptimize(dst.data);
  }
}

// A libyuv operation from one frame of `bpp` bytes a pixel to another.
using YuvOp = void (*)(const BYTE* src, BYTE* dst, int w, int h);
// The destination is as large as the source. That is more than the grey conversion needs, which
// writes only one byte a pixel.
void RunLibyuv(benchmark::State& state, int w, int h, int bpp, YuvOp op) {
  const auto src = RandomBytes(static_cast<std::size_t>(w) * h * bpp, 1);
  std::vector<BYTE> dst(src.size());
  for (auto _ : state) {
    op(src.data(), dst.data(), w, h);
    benchmark::DoNotOptimize(dst.data());
  }
}

// libyuv scales only 4-byte pixels: the zoom's peer scales the same crop of
// a frame of as many 4-byte pixels.
void YuvZoom(const BYTE* src, BYTE* dst, int w, int h, int factor) {
  // The crop is centred and its sides are rounded down: for 640 x 480 and factor 3 it is 213 x 160
  // at offset (213, 160).
  const int cw = w / factor, ch = h / factor, cx = (w - cw) / 2, cy = (h - ch) / 2;
  // The source stride stays that of the full frame, since the crop is a window into it. The output
  // fills the whole frame again.
  libyuv::ARGBScale(src + (static_cast<std::size_t>(cy) * w + cx) * 4, w * 4, cw, ch, dst, w * 4, w, h,
                    libyuv::kFilterBilinear);
}

// The cost of merely reading and writing a frame of three bytes a pixel, as a yardstick for the
// passes.
void Memcpy(benchmark::State& state, int w, int h) {
  const auto src = RandomBytes(static_cast<std::size_t>(w) * h * 3, 1);
  std::vector<BYTE> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
}

// The overlay's picture pass with a mix of opaque, clear and blended pixels.
void OverlayPicture(benchmark::State& state, int w, int h) {
  zel::COverlayTransform overlay;
  // The fourth byte of a pixel is its alpha, and here it is random too. About one pixel in 128 is
  // therefore fully clear or fully opaque, and the rest need a real blend.
  auto picture = RandomBytes(static_cast<std::size_t>(w) * h * 4, 2);
  overlay.SetPhotoFrame(picture.data(), w, h);
  auto frame = RandomBytes(static_cast<std::size_t>(w) * h * 3, 1);
  for (auto _ : state) {
    overlay.Transform(frame.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
  }
}

// The overlay's picture pass with one of the package's picture frames,
// scaled to the frame as the application does.
void OverlayFrame(benchmark::State& state, int w, int h, const char* name) {
  // Loading and scaling happen once, before the loop; only the overlay pass is timed.
  const auto file = zel::art::ReadWholeFile(std::string(ZEL_EFFECTS_DIR) + "/" + name + ".bmp");
  const auto bmp = file ? zel::art::ParseBmp(*file) : std::nullopt;
  // The overlay needs an alpha byte in each pixel, hence 32 bits. A missing file, one that does
  // not parse or a height that is not positive skips the case with an error.
  if (!bmp || bmp->bitsPerPixel != 32 || bmp->height <= 0) return state.SkipWithError("picture frame missing");
  std::vector<BYTE> picture(static_cast<std::size_t>(w) * h * 4);
  zel::ResizePixels(bmp->pixels.data(), bmp->width, bmp->height, picture.data(), w, h, 4);
  zel::COverlayTransform overlay;
  overlay.SetPhotoFrame(picture.data(), w, h);
  auto frame = RandomBytes(static_cast<std::size_t>(w) * h * 3, 1);
  for (auto _ : state) {
    overlay.Transform(frame.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
  }
}

// libyuv's alpha blend of a picture over a frame, both 4 bytes a pixel.
void OverlayPictureLibyuv(benchmark::State& state, int w, int h) {
  const auto picture = RandomBytes(static_cast<std::size_t>(w) * h * 4, 2);
  auto frame = RandomBytes(static_cast<std::size_t>(w) * h * 4, 1);
  for (auto _ : state) {
    // The frame is both background and destination, so the blend is done in place and builds on
    // its own result from one iteration to the next.
    libyuv::ARGBBlend(picture.data(), w * 4, frame.data(), w * 4, frame.data(), w * 4, w, h);
    benchmark::DoNotOptimize(frame.data());
  }
}

void Chain(benchmark::State& state, int w, int h) {
  zel::COverlayTransform overlay;
  zel::CReversalTransform reversal;
  auto picture = RandomBytes(static_cast<std::size_t>(w) * h * 4, 2);
  // Sets the alpha bytes in a pattern of three pixels: pixel 0 is clear, pixel 1 opaque, pixel 2
  // blended at 100, then again from the start. Neighbouring pixels therefore differ in kind, and
  // no long run of one kind occurs.
  for (std::size_t i = 3; i < picture.size(); i += 4) picture[i] = (i / 4) % 3 == 0 ? 0 : (i / 4) % 3 == 1 ? 255 : 100;
  overlay.SetPhotoFrame(picture.data(), w, h);
  std::vector<BYTE> mask(200 * 40);
  // Three bytes in seven are set: 0, 1 and 2 are on, 3 to 6 off, 7 on again.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (i % 7) < 3;
  overlay.SetTextMask(mask.data(), 200, 40, 0x0000FFFF);
  reversal.SetVideoSize(w, h);
  // Mosaic, both flips, zoom and one effect are switched on together, so a single Transform call
  // carries all of them.
  reversal.SetMosaicWidth(8);
  reversal.SetReversalV(1);
  reversal.SetReversalH(1);
  reversal.SetZoom(2);
  reversal.SetEffectNumber(8);
  auto frame = RandomBytes(static_cast<std::size_t>(w) * h * 3, 1);
  for (auto _ : state) {
    // The overlay goes first, so the reversal filter also flips, zooms and filters the picture and
    // the text laid over the frame.
    overlay.Transform(frame.data(), frame.size());
    reversal.Transform(frame.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
  }
}

void Resize(benchmark::State& state, int sw, int sh, int dw, int dh, int bpp, const zel::cpu::Tier* tier = nullptr) {
  // The same test as in RunReversal: a tier that the processor supports only in part is skipped.
  if (tier && (tier->mask & zel::cpu::Detected()) != tier->mask) return state.SkipWithError("tier not available");
  const zel::cpu::ScopedMask mask(tier ? tier->mask : zel::cpu::kAllFeatures);
  const auto src = RandomBytes(static_cast<std::size_t>(sw) * sh * bpp, 3);
  // Sized by the target, which for the photo case is 6324 * 4742 * 3 bytes, about 90 MB.
  std::vector<BYTE> dst(static_cast<std::size_t>(dw) * dh * bpp);
  for (auto _ : state) {
    zel::ResizePixels(src.data(), sw, sh, dst.data(), dw, dh, bpp);
    benchmark::DoNotOptimize(dst.data());
  }
}

// libyuv scales only 4-byte pixels: a 3-byte resize is set against the same
// resize of as many 4-byte pixels.
void ResizeLibyuv(benchmark::State& state, int sw, int sh, int dw, int dh) {
  const auto src = RandomBytes(static_cast<std::size_t>(sw) * sh * 4, 3);
  std::vector<BYTE> dst(static_cast<std::size_t>(dw) * dh * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(src.data(), sw * 4, sw, sh, dst.data(), dw * 4, dw, dh, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(dst.data());
  }
}

void ResizeOpenCv(benchmark::State& state, int sw, int sh, int dw, int dh, int bpp) {
  auto src = RandomBytes(static_cast<std::size_t>(sw) * sh * bpp, 3);
  // Only 3 and 4 bytes a pixel are told apart; any value other than 3 is taken as 4. The
  // destination starts empty, so the first iteration allocates it and the later ones reuse it.
  cv::Mat s(sh, sw, bpp == 3 ? CV_8UC3 : CV_8UC4, src.data()), d;
  for (auto _ : state) {
    cv::resize(s, d, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(d.data);
  }
}

// The passes with vector paths; each also runs on every narrower tier.
const char* const kTiered[] = {"HFlip", "Zoom2", "Zoom3", "Negative", "TwoTone", "RedBlueSwap", "Grey", "Sharpen", "Emboss"};

// Every tier but the widest, which the plain cases run.
std::span<const zel::cpu::Tier> NarrowerTiers() { return {std::begin(zel::cpu::kTiers), std::end(zel::cpu::kTiers) - 1}; }

// The weights add up to 9 - 8 = 1, so an even area keeps its brightness: at a level of 100, 900 -
// 800 gives 100 again. As a namespace constant it can be used in the peer's lambda without a
// capture, which that lambda needs to convert to a function pointer.
const cv::Mat kSharpen = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 9, -1, -1, -1, -1);

// Registers each case under a name of the form pass/size/side, so a filter on the name can pick
// one pass with its peers. The registered lambdas run after this function has returned and must
// therefore hold copies, never references to its locals.
int Register() {
  cv::setNumThreads(1);  // one core each, as the filter runs on one streaming thread
  for (const Size s : kSizes) {
    const std::string n = SizeName(s.w, s.h);
    const int w = s.w, h = s.h;
    benchmark::RegisterBenchmark(("Memcpy/" + n + "/ours").c_str(), [=](auto& st) { Memcpy(st, w, h); });

    struct Pass {
      const char* name;
      // Plain function pointers, so the lambdas in the table below must not capture anything.
      void (*configure)(zel::CReversalTransform&);
      // Null where no OpenCV operation is set against the pass; no peer case is registered then.
      void (*peer)(const cv::Mat&, cv::Mat&);
      YuvOp yuv = nullptr;  // the libyuv peer, on frames of yuvBpp bytes a pixel
      // Stays 3 except for the zooms, whose libyuv peer needs 4.
      int yuvBpp = 3;
    };
    // The vertical flip's libyuv peer is a plane copy with a negative height, which makes libyuv
    // turn the rows upside down.
    const Pass passes[] = {
        {"VFlip", [](auto& r) { r.SetReversalV(1); }, [](const cv::Mat& a, cv::Mat& b) { cv::flip(a, b, 0); },
         [](const BYTE* a, BYTE* b, int fw, int fh) { libyuv::CopyPlane(a, fw * 3, b, fw * 3, fw * 3, -fh); }},
        {"HFlip", [](auto& r) { r.SetReversalH(1); }, [](const cv::Mat& a, cv::Mat& b) { cv::flip(a, b, 1); },
         [](const BYTE* a, BYTE* b, int fw, int fh) { libyuv::RGB24Mirror(a, fw * 3, b, fw * 3, fw, fh); }},
        {"Mosaic8", [](auto& r) { r.SetMosaicWidth(8); }, nullptr},
        {"Zoom2", [](auto& r) { r.SetZoom(2); },
         [](const cv::Mat& a, cv::Mat& b) {
           // The crop is a view into the frame, not a copy: for 640 x 480 it is 320 x 240 at (160,
           // 120).
           const cv::Mat crop = a(cv::Rect(a.cols / 4, a.rows / 4, a.cols / 2, a.rows / 2));
           cv::resize(crop, b, a.size(), 0, 0, cv::INTER_LINEAR);
         },
         [](const BYTE* a, BYTE* b, int fw, int fh) { YuvZoom(a, b, fw, fh, 2); }, 4},
        {"Zoom3", [](auto& r) { r.SetZoom(3); },
         [](const cv::Mat& a, cv::Mat& b) {
           // Integer division here too: 640 x 480 gives 213 x 160 at (213, 160), the same window
           // as in YuvZoom.
           const cv::Mat crop = a(cv::Rect(a.cols / 3, a.rows / 3, a.cols / 3, a.rows / 3));
           cv::resize(crop, b, a.size(), 0, 0, cv::INTER_LINEAR);
         },
         [](const BYTE* a, BYTE* b, int fw, int fh) { YuvZoom(a, b, fw, fh, 3); }, 4},
        {"Negative", [](auto& r) { r.SetEffectNumber(1); }, [](const cv::Mat& a, cv::Mat& b) { cv::bitwise_not(a, b); }},
        {"HalfShift", [](auto& r) { r.SetEffectNumber(2); }, nullptr},
        {"Green", [](auto& r) { r.SetEffectNumber(3); }, nullptr},
        {"TwoTone", [](auto& r) { r.SetEffectNumber(4); }, nullptr},
        {"RedBlueSwap", [](auto& r) { r.SetEffectNumber(5); },
         [](const cv::Mat& a, cv::Mat& b) { cv::cvtColor(a, b, cv::COLOR_BGR2RGB); },
         [](const BYTE* a, BYTE* b, int fw, int fh) { libyuv::RAWToRGB24(a, fw * 3, b, fw * 3, fw, fh); }},
        {"Grey", [](auto& r) { r.SetEffectNumber(6); },
         [](const cv::Mat& a, cv::Mat& b) { cv::cvtColor(a, b, cv::COLOR_BGR2GRAY); },
         [](const BYTE* a, BYTE* b, int fw, int fh) { libyuv::RGB24ToJ400(a, fw * 3, b, fw, fw, fh); }},
        {"Sharpen", [](auto& r) { r.SetEffectNumber(7); },
         [](const cv::Mat& a, cv::Mat& b) { cv::filter2D(a, b, -1, kSharpen); }},
        {"Emboss", [](auto& r) { r.SetEffectNumber(8); }, nullptr},
        {"Blue", [](auto& r) { r.SetEffectNumber(9); }, nullptr},
    };
    for (const Pass& p : passes) {
      // Copied out of the table, which is gone by the time the case runs; the lambda captures the
      // pointer by value.
      auto configure = p.configure;
      benchmark::RegisterBenchmark((std::string(p.name) + "/" + n + "/ours").c_str(),
                                   [=](auto& st) { RunReversal(st, w, h, configure); });
      if (auto peer = p.peer)
        benchmark::RegisterBenchmark((std::string(p.name) + "/" + n + "/peer").c_str(),
                                     [=](auto& st) { RunOpenCv(st, w, h, peer); });
      // The narrower tiers of the passes with vector paths, at the smaller
      // size: "<pass>@<tier>/<size>/ours".
      const bool tiered = std::any_of(std::begin(kTiered), std::end(kTiered),
                                      [&](const char* t) { return std::strcmp(t, p.name) == 0; });
      if (s.w == kSizes[0].w && tiered)
        for (const auto& tier : NarrowerTiers()) {
          // Points into the global tier table, which outlives this function, so the lambda may
          // keep the pointer.
          const zel::cpu::Tier* t = &tier;
          benchmark::RegisterBenchmark((std::string(p.name) + "@" + tier.name + "/" + n + "/ours").c_str(),
                                       [=](auto& st) { RunReversal(st, w, h, configure, t); });
        }
      if (auto yuv = p.yuv) {
        // Copied for the same reason as configure: p does not outlive this loop.
        const int bpp = p.yuvBpp;
        benchmark::RegisterBenchmark((std::string(p.name) + "/" + n + "/peer-libyuv").c_str(),
                                     [=](auto& st) { RunLibyuv(st, w, h, bpp, yuv); });
      }
    }
    benchmark::RegisterBenchmark(("OverlayPicture/" + n + "/ours").c_str(), [=](auto& st) { OverlayPicture(st, w, h); });
    benchmark::RegisterBenchmark(("OverlayPicture/" + n + "/peer-libyuv").c_str(),
                                 [=](auto& st) { OverlayPictureLibyuv(st, w, h); });
    // The least and the most covering of the package's frames.
    for (const char* frameName : {"flower", "contracted"})
      benchmark::RegisterBenchmark(("OverlayFrame/" + std::string(frameName) + "/" + n + "/ours").c_str(),
                                   [=](auto& st) { OverlayFrame(st, w, h, frameName); });
    benchmark::RegisterBenchmark(("Chain/" + n + "/ours").c_str(), [=](auto& st) { Chain(st, w, h); });
  }
  struct ResizeCase {
    const char* name;
    // Source size, target size and bytes a pixel; the size in the name is the target's.
    int sw, sh, dw, dh, bpp;
  };
  const ResizeCase resizes[] = {
      {"ResizePhoto/6324x4742", 640, 480, 6324, 4742, 3},
      {"ResizeFrame/640x480", 320, 240, 640, 480, 4},
      {"ResizeFrame/1920x1080", 640, 480, 1920, 1080, 4},
  };
  for (const auto& c : resizes) {
    // Capturing c by value copies the whole case, although c is a reference here. Its name points
    // to a string literal and stays valid.
    benchmark::RegisterBenchmark((std::string(c.name) + "/ours").c_str(),
                                 [=](auto& st) { Resize(st, c.sw, c.sh, c.dw, c.dh, c.bpp); });
    benchmark::RegisterBenchmark((std::string(c.name) + "/peer").c_str(),
                                 [=](auto& st) { ResizeOpenCv(st, c.sw, c.sh, c.dw, c.dh, c.bpp); });
    benchmark::RegisterBenchmark((std::string(c.name) + "/peer-libyuv").c_str(),
                                 [=](auto& st) { ResizeLibyuv(st, c.sw, c.sh, c.dw, c.dh); });
    // Of the three cases only ResizeFrame/640x480 passes: the photo has 3 bytes a pixel and the
    // last one a wider target.
    if (c.bpp == 4 && c.dw == kSizes[0].w) {
      const std::string name = c.name;
      const auto slash = name.find('/');
      for (const auto& tier : NarrowerTiers()) {
        const zel::cpu::Tier* t = &tier;
        // Puts the tier before the slash: ResizeFrame/640x480 becomes ResizeFrame@, the tier's
        // name, then /640x480/ours, the pattern the passes use.
        benchmark::RegisterBenchmark((name.substr(0, slash) + "@" + tier.name + name.substr(slash) + "/ours").c_str(),
                                     [=](auto& st) { Resize(st, c.sw, c.sh, c.dw, c.dh, c.bpp, t); });
      }
    }
  }
  return 0;
}

// Initialising this constant runs the registration once, before main. It stands last because
// constants of one source file are initialised in order, so those above are ready; its value
// carries no meaning.
const int kRegistered = Register();

}  // namespace
