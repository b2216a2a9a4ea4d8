/*
 * Streams YUY2 pictures through the Yuy2ToRgb24 filter and compares the RGB24 that arrives byte
 * for byte with libyuv run over the whole picture, and within a small tolerance with BT.601 worked
 * out in floating point. Pattern makes the input, LibyuvReference and Bt601 make the expected
 * output, and ConverterChain joins source, converter and sink. A test connects the chain, queues
 * frames, runs the filters, waits for arrivals and stops before it reads them. Further tests cover
 * refused types, a short frame, the preview chain and filter registration. The CPU tier test
 * changes libyuv's process-wide feature mask and puts it back at its end.
 */
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <mutex>
#include <thread>

#include "platform/com/cocreate.h"
#include "platform/media/capture.h"
#include "platform/media/graph/converters.h"
#include "platform/media/filters/platformfilters.h"
#include "platform/media/samplegrabber.h"
#include "platform/media/videosurface.h"
#include "platform/ui/window.h"
#include "testfilters.h"

namespace filtertest {
namespace {

// A YUY2 picture where every pixel's luma encodes its row and column and the
// chroma sweeps the whole range, so a misplaced row or pixel shows.
std::vector<BYTE> Pattern(int width, int height) {
  // YUY2 takes two bytes a pixel. The width must be even: the loop writes four bytes for a pixel
  // pair, so an odd width would spill into the next row and, on the last one, past the end.
  std::vector<BYTE> p(static_cast<std::size_t>(width) * 2 * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 2) {
      BYTE* q = &p[(static_cast<std::size_t>(y) * width + x) * 2];
      // The modulo keeps luma within studio range, 16 + 0 to 16 + 219 = 235. For y = 1, x = 2 the
      // pair gets 16 + 59 = 75 and 16 + 70 = 86.
      q[0] = static_cast<BYTE>(16 + (y * 37 + x * 11) % 220);
      // Chroma runs over 0-255, beyond studio range's 16-240, so conversions that overshoot and
      // must be clamped are covered too.
      q[1] = static_cast<BYTE>((x * 29 + y * 5) % 256);  // U
      q[2] = static_cast<BYTE>(16 + (y * 37 + (x + 1) * 11) % 220);
      q[3] = static_cast<BYTE>((x * 13 + y * 71) % 256);  // V
    }
  }
  return p;
}

// libyuv over the whole picture at once, flipped by a negative height:
// its YUY2 route for studio range, its JPEG-range 4:2:2 route for full range.
std::vector<BYTE> LibyuvReference(const std::vector<BYTE>& yuy2, int width, int height,
                                  YuvRange range = YuvRange::Studio) {
  std::vector<BYTE> argb(static_cast<std::size_t>(width) * 4 * height);
  if (range == YuvRange::Studio) {
    // The negative height makes libyuv turn the rows over, which gives the bottom-up order the
    // converter's RGB24 has.
    libyuv::YUY2ToARGB(yuy2.data(), width * 2, argb.data(), width * 4, width, -height);
  } else {
    // In 4:2:2 two neighbouring pixels share one U and one V, so the chroma planes are half as
    // wide but just as high.
    const int half = width / 2;
    std::vector<BYTE> y(static_cast<std::size_t>(width) * height), u(static_cast<std::size_t>(half) * height),
        v(u.size());
    // This step just sorts the bytes into planes. The range comes in with the next call, whose
    // coefficients take luma and chroma as 0-255.
    libyuv::YUY2ToI422(yuy2.data(), width * 2, y.data(), width, u.data(), half, v.data(), half, width, height);
    libyuv::J422ToARGB(y.data(), width, u.data(), half, v.data(), half, argb.data(), width * 4, width, -height);
  }
  // Rows are packed at three bytes a pixel with no padding: width 34 gives 102 bytes, not 104. The
  // byte comparison therefore also fixes the converter's row length. The rows were turned over
  // above, so the height is positive here.
  std::vector<BYTE> rgb(static_cast<std::size_t>(width) * 3 * height);
  libyuv::ARGBToRGB24(argb.data(), width * 4, rgb.data(), width * 3, width, height);
  return rgb;
}

// BT.601 in floating point: B G R of pixel (x, y) of the YUY2 picture, with
// studio range's luma 16-235 and chroma 16-240, or full range's 0-255.
std::array<double, 3> Bt601(const std::vector<BYTE>& yuy2, int width, int x, int y, YuvRange range) {
  // Clearing the lowest bit finds the pair a pixel belongs to: x = 5 reads the pair that starts at
  // 4. Its bytes are Y0 U Y1 V, so an odd x takes its luma from pair[2] and shares U and V with
  // its neighbour.
  const BYTE* pair = &yuy2[(static_cast<std::size_t>(y) * width + (x & ~1)) * 2];
  const double full = range == YuvRange::Full;
  // Studio luma is stretched so that 16 becomes 0 and 235 becomes 255 / 219 * 219 = 255; full
  // range luma is used as it is.
  const double luma = full ? (x & 1 ? pair[2] : pair[0]) : 255.0 / 219.0 * ((x & 1 ? pair[2] : pair[0]) - 16.0);
  const double chroma = full ? 1.0 : 255.0 / 224.0;
  const double u = chroma * (pair[1] - 128.0), v = chroma * (pair[3] - 128.0);
  auto clamp = [](double c) { return std::clamp(c, 0.0, 255.0); };
  // The order B, G, R is that of the bytes in an RGB24 pixel, so the caller can compare channel by
  // channel. Clamping matters: luma 255 with U 127 above the middle would give a blue of about
  // 480.
  return {clamp(luma + 1.772 * u), clamp(luma - 0.344136 * u - 0.714136 * v), clamp(luma + 1.402 * v)};
}

// Marks the range on the media type itself, which is how the converter learns which coefficients
// to use.
CMediaType Yuy2(int width, int height, YuvRange range) {
  CMediaType type = Video(MEDIASUBTYPE_YUY2, width, height);
  EXPECT_TRUE(zel::media::SetRange(type, range));
  return type;
}

// A source, the converter and a sink that keeps the frames it gets. The sink asks for RGB24 by
// subtype alone, leaving size and format block to the converter.
struct ConverterChain {
  ConverterChain(int width, int height, YuvRange range = YuvRange::Studio)
      : source(new PushSource(Yuy2(width, height, range))),
        converter(Create(CLSID_Yuy2ToRgb24)),
        sink(new VideoSink(Keep::All, Partial(MEDIASUBTYPE_RGB24))) {}
  // Disconnecting comes first because connected pins keep each other's filters referenced. After
  // that each of the three is expected to be down to its last reference, so a leaked one fails the
  // test.
  ~ConverterChain() {
    StopAndDisconnect({sink, converter.Get(), source});
    EXPECT_TRUE(ReleaseLast(sink));
    // Detach hands the ComPtr's reference over, so it is not released a second time when the
    // member is destroyed.
    EXPECT_TRUE(ReleaseLast(converter.Detach()));
    EXPECT_TRUE(ReleaseLast(source));
  }
  // The input side has to be connected first: the converter has no output type to offer until it
  // knows its picture. If the second connection fails the first one stays, and the destructor
  // undoes it.
  HRESULT Connect() {
    // The qualified name is needed because this member hides the free function of the same name.
    const HRESULT hr = filtertest::Connect(source->Out(), PinOf(converter.Get(), u"Input").Get());
    if (FAILED(hr)) return hr;
    return filtertest::Connect(PinOf(converter.Get(), u"Output").Get(), sink->InPin());
  }
  PushSource* source;
  ComPtr<IBaseFilter> converter;
  VideoSink* sink;
};

struct Case {
  int width, height;
  YuvRange range;
};

class ConverterCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConverterCaseTest, OutputIsLibyuvsBottomUpPictureAndBt601InTheTypesRange) {
  const auto [width, height, range] = GetParam();
  ConverterChain chain(width, height, range);
  ASSERT_EQ(chain.Connect(), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(chain.sink->InPin()->ConnectionMediaType(&mt), S_OK);
  // The copy has its own format block, so the one handed out by the pin can be freed at once and
  // the copy read afterwards.
  const CMediaType out(mt);
  FreeMediaType(mt);
  ASSERT_NE(out.VideoInfo(), nullptr);
  EXPECT_EQ(out.Sub(), MEDIASUBTYPE_RGB24);
  EXPECT_EQ(out.VideoInfo()->bmiHeader.biWidth, width);
  // A positive biHeight is what says bottom-up in a bitmap header; a negative one would mean
  // top-down.
  EXPECT_EQ(out.VideoInfo()->bmiHeader.biHeight, height) << "bottom-up rows";
  EXPECT_EQ(out.Get().cbFormat, sizeof(VIDEOINFOHEADER)) << "RGB24 as it always is";

  const std::vector<BYTE> yuy2 = Pattern(width, height);
  chain.source->Push(yuy2);
  // The same picture goes in twice: the second result must equal the first, which shows that
  // nothing carries over between frames, and must start one frame time later.
  chain.source->Push(yuy2);
  RunFilters({chain.source, chain.converter.Get(), chain.sink});
  ASSERT_TRUE(chain.sink->WaitFrames(2));
  StopFilters({chain.source, chain.converter.Get(), chain.sink});

  const auto frames = chain.sink->Arrivals();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes, LibyuvReference(yuy2, width, height, range));
  EXPECT_EQ(frames[1].bytes, frames[0].bytes);
  EXPECT_TRUE(frames[0].timed);
  EXPECT_EQ(frames[1].start, kFrameTime);
  // The first row out is the picture's last row.
  int worst = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Output row 0 is compared with the picture's last row: with 17 rows, y = 0 looks at input
      // row 16.
      const auto want = Bt601(yuy2, width, x, height - 1 - y, range);
      const BYTE* got = &frames[0].bytes[(static_cast<std::size_t>(y) * width + x) * 3];
      for (int c = 0; c < 3; ++c) worst = std::max(worst, static_cast<int>(std::lround(std::abs(got[c] - want[c]))));
    }
  }
  // libyuv's coefficients have 6 fractional bits: a few steps from exact.
  EXPECT_LE(worst, 3) << (range == YuvRange::Full ? "BT.601 full range" : "BT.601 studio range");
}

// One pixel pair; one strip and a part; a camera's picture; in both ranges.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterCaseTest,
    ::testing::Values(Case{2, 1, YuvRange::Studio}, Case{6, 5, YuvRange::Studio}, Case{34, 17, YuvRange::Studio},
                      Case{642, 480, YuvRange::Studio}, Case{2, 1, YuvRange::Full}, Case{34, 17, YuvRange::Full},
                      Case{642, 480, YuvRange::Full}),
    [](const auto& p) {
      // Gives names such as 34x17Full. The range has to be part of the name, as sizes occur in
      // both ranges and googletest wants unique names.
      return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
             (p.param.range == YuvRange::Full ? "Full" : "Studio");
    });

// The converter's picture of one frame, on whichever kernels libyuv may use now.
std::vector<BYTE> ConvertedOnTier(const std::vector<BYTE>& yuy2, int width, int height, YuvRange range) {
  // A new chain for each call, so no choice of kernels made under an earlier mask can live on in
  // the converter. The checks are EXPECTs because ASSERT cannot be used in a function that returns
  // a value.
  ConverterChain chain(width, height, range);
  EXPECT_EQ(chain.Connect(), S_OK);
  chain.source->Push(yuy2);
  RunFilters({chain.source, chain.converter.Get(), chain.sink});
  const bool arrived = chain.sink->WaitFrames(1);
  StopFilters({chain.source, chain.converter.Get(), chain.sink});
  EXPECT_TRUE(arrived);
  const auto frames = chain.sink->Arrivals();
  // Without a frame the result is empty, so the caller's comparison fails instead of reading past
  // an empty list.
  return frames.empty() ? std::vector<BYTE>{} : frames[0].bytes;
}

// Each instruction-set tier of the row kernels gives the plain C kernels'
// picture, tails of rows that fill no whole vector included.
TEST(ConverterTest, EveryCpuTierGivesThePlainKernelsPicture) {
  struct Tier {
    const char* name;
    int mask;  // the features libyuv may use
    // The feature without which the tier would only repeat a lower one; 0 means the tier runs on
    // whatever the machine has.
    int needs;
  };
  // kCpuInitialized has to stay in the mask: libyuv takes a flag word of 0 as not yet detected and
  // would bring back the CPU's full set.
  constexpr int kSse = libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3;
  constexpr int kAvx2 = kSse | libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 | libyuv::kCpuHasAVX |
                        libyuv::kCpuHasAVX2 | libyuv::kCpuHasERMS | libyuv::kCpuHasFMA3 | libyuv::kCpuHasF16C;
  const Tier tiers[] = {{"SSSE3", kSse, libyuv::kCpuHasSSSE3},
                        {"AVX2", kAvx2, libyuv::kCpuHasAVX2},
                        {"all", -1, 0}};
  // After 64 pixels, four vectors of 16 or two of 32, 6 pixels remain for the code that handles
  // row ends.
  constexpr int kWidth = 70, kHeight = 9;  // 70 pixels: no multiple of 16 or 32
  const std::vector<BYTE> yuy2 = Pattern(kWidth, kHeight);
  for (const YuvRange range : {YuvRange::Studio, YuvRange::Full}) {
    SCOPED_TRACE(range == YuvRange::Full ? "full range" : "studio range");
    // A mask of 1 leaves just the initialized bit, so libyuv falls back to its C kernels. Each
    // call masks the CPU's detected features afresh, so a narrow mask does not limit the wider one
    // set after it. This test uses EXPECT throughout, since an early return would skip the reset
    // at the end.
    libyuv::MaskCpuFlags(1);
    const std::vector<BYTE> plain = ConvertedOnTier(yuy2, kWidth, kHeight, range);
    EXPECT_EQ(plain, LibyuvReference(yuy2, kWidth, kHeight, range));
    for (const Tier& tier : tiers) {
      SCOPED_TRACE(tier.name);
      libyuv::MaskCpuFlags(tier.mask);
      if (tier.needs && !libyuv::TestCpuFlag(tier.needs)) continue;  // the machine has no such tier
      EXPECT_EQ(ConvertedOnTier(yuy2, kWidth, kHeight, range), plain);
    }
  }
  libyuv::MaskCpuFlags(0);  // as the CPU is, for what runs next
}

TEST(ConverterTest, RefusesWhatIsNotAWholeYuy2Picture) {
  // An odd width splits a pixel pair.
  {
    ConverterChain chain(5, 4);
    EXPECT_TRUE(FAILED(chain.Connect()));
    ComPtr<IPin> peer;
    // A refused connection must leave the pin free, not half connected.
    EXPECT_EQ(PinOf(chain.converter.Get(), u"Input")->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
  }
  auto converter = Create(CLSID_Yuy2ToRgb24);
  ComPtr<IPin> in = PinOf(converter.Get(), u"Input");
  ComPtr<IPin> out = PinOf(converter.Get(), u"Output");
  EXPECT_EQ(in->QueryAccept(Video(MEDIASUBTYPE_YUY2, 6, 4).Ptr()), S_OK);
  EXPECT_EQ(in->QueryAccept(Video(MEDIASUBTYPE_RGB24, 6, 4).Ptr()), S_FALSE);
  // The subtype is right, but without a format block there is no width or height to work with.
  CMediaType noFormat = Video(MEDIASUBTYPE_YUY2, 6, 4);
  noFormat.SetFormat(nullptr, 0);
  EXPECT_EQ(in->QueryAccept(noFormat.Ptr()), S_FALSE);
  // Nothing to offer before the input knows its picture.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.GetAddressOf()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  // The enumerator exists but is empty: S_FALSE says that fewer types came back than were asked
  // for.
  EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE);
  // The pins go before the filter, whose own release is then expected to be the last.
  in.Reset();
  out.Reset();
  EXPECT_TRUE(ReleaseLast(converter.Detach()));
}

TEST(ConverterTest, AShortFrameIsDroppedAndStreamingGoesOn) {
  ConverterChain chain(8, 4);
  ASSERT_EQ(chain.Connect(), S_OK);
  const std::vector<BYTE> good = Pattern(8, 4);
  // An 8 x 4 picture takes 64 bytes; this one has 62, a pixel short.
  chain.source->Push(std::vector<BYTE>(good.begin(), good.end() - 2));
  chain.source->Push(good);
  RunFilters({chain.source, chain.converter.Get(), chain.sink});
  ASSERT_TRUE(chain.sink->WaitFrames(1));
  StopFilters({chain.source, chain.converter.Get(), chain.sink});
  const auto frames = chain.sink->Arrivals();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, LibyuvReference(good, 8, 4));
  // The frame that arrives keeps its own time: the dropped one's slot, starting at 0, stays empty.
  EXPECT_EQ(frames[0].start, kFrameTime) << "the second frame";
}

// The preview chain the application builds: the converter's buffers go
// through the grabber to the renderer's surface.
TEST(ConverterTest, FeedsAGrabberAndARendererDownstream) {
  class Surface final : public zel::media::VideoSurface {
   public:
    // Copies the pixels during the call, so the checks do not depend on how long the renderer's
    // buffer lives.
    void Present(const BYTE* bgr, int width, int height, int stride) override {
      std::lock_guard lock(m_lock);
      frames.emplace_back(bgr, bgr + static_cast<std::ptrdiff_t>(stride) * height);
      (void)width;
    }
    // Guards `frames`, which the test polls while the stream may be adding to it.
    std::mutex m_lock;
    std::vector<std::vector<BYTE>> frames;
  } surface;
  zel::MessageQueue view;
  // The surface is tied to a window handle; the renderer reaches it through the owner it is given
  // below.
  zel::media::RegisterVideoSurface(view.Handle(), &surface);
  constexpr int kWidth = 8, kHeight = 6;
  {
    auto* source = new PushSource(Video(MEDIASUBTYPE_YUY2, kWidth, kHeight));
    auto converter = Create(CLSID_Yuy2ToRgb24);
    auto grabber = Create(CLSID_SampleGrabber);
    auto renderer = Create(CLSID_VideoRenderer);
    ComPtr<ISampleGrabber> grab;
    ASSERT_EQ(grabber.As(&grab), S_OK);
    ASSERT_EQ(grab->SetMediaType(Partial(MEDIASUBTYPE_RGB24).Ptr()), S_OK);
    ASSERT_EQ(grab->SetBufferSamples(TRUE), S_OK);
    ComPtr<IVideoWindow> window;
    ASSERT_EQ(renderer.As(&window), S_OK);
    window->put_Owner(reinterpret_cast<OAHWND>(view.Handle()));

    // The grabber refuses YUY2, so only the converter's output fits it.
    EXPECT_TRUE(FAILED(Connect(source->Out(), PinOf(grabber.Get(), u"Input").Get())));
    // The refused attempt above must leave the source's pin unconnected, or this connection would
    // fail.
    ASSERT_EQ(Connect(source->Out(), PinOf(converter.Get(), u"Input").Get()), S_OK);
    ASSERT_EQ(Connect(PinOf(converter.Get(), u"Output").Get(), PinOf(grabber.Get(), u"Input").Get()), S_OK);
    ASSERT_EQ(Connect(PinOf(grabber.Get(), u"Output").Get(), PinOf(renderer.Get(), u"Input").Get()), S_OK);

    const std::vector<BYTE> yuy2 = Pattern(kWidth, kHeight);
    for (int i = 0; i < 3; ++i) source->Push(yuy2);
    RunFilters({source, converter.Get(), grabber.Get(), renderer.Get()});
    EXPECT_TRUE(zel::test::WaitUntil([&] {
      std::lock_guard lock(surface.m_lock);
      return surface.frames.size() >= 3;
    }));
    // From here on no more frames are presented, so `frames` is read without the lock.
    StopAndDisconnect({renderer.Get(), grabber.Get(), converter.Get(), source});

    const std::vector<BYTE> want = LibyuvReference(yuy2, kWidth, kHeight);
    ASSERT_EQ(surface.frames.size(), 3u);
    for (const auto& f : surface.frames) EXPECT_EQ(f, want);
    long size = 0;
    // A null buffer asks for the size alone, here 8 * 6 * 3 = 144 bytes.
    ASSERT_EQ(grab->GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_EQ(size, static_cast<long>(want.size()));
    // These interface pointers are references to the grabber and the renderer, so they have to go
    // before the last-reference checks.
    grab.Reset();
    window.Reset();
    EXPECT_TRUE(ReleaseLast(renderer.Detach()));
    EXPECT_TRUE(ReleaseLast(grabber.Detach()));
    EXPECT_TRUE(ReleaseLast(converter.Detach()));
    EXPECT_TRUE(ReleaseLast(source));
  }
  zel::media::UnregisterVideoSurface(view.Handle());
}

TEST(PlatformFiltersTest, AreRegisteredOnceTheLibraryIsLoaded) {
  for (REFCLSID clsid : {CLSID_SmartTee, CLSID_SampleGrabber, CLSID_VideoRenderer, CLSID_NullRenderer,
                         CLSID_Yuy2ToRgb24}) {
    ComPtr<IBaseFilter> filter;
    // Goes through COM's own creation call with no registration beforehand in this test, so it
    // works only if loading the library has registered the classes.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.GetVoidAddressOf()),
              S_OK);
    CLSID answered{};
    ASSERT_EQ(filter->GetClassID(&answered), S_OK);
    EXPECT_EQ(answered, clsid);
    EXPECT_TRUE(ReleaseLast(filter.Detach()));
  }
  zel::media::RegisterPlatformFilters();  // again: nothing changes
  const auto converters = zel::media::RegisteredConverters();
  // A second entry would show that registering again had added a duplicate. It also shows that the
  // other four filters are not listed as converters.
  ASSERT_EQ(converters.size(), 1u);
  EXPECT_EQ(converters[0].clsid, CLSID_Yuy2ToRgb24);
}

}  // namespace
}  // namespace filtertest
