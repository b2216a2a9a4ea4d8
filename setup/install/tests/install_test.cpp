// Install run as a user's setup runs it, from a package folder, against a
// fresh machine; then the filters it registered, created through the
// registry, at work in a running preview graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filters/interfaces/izelfilter.h"
#include "filters/interfaces/izelreversal.h"
#include "filters/overlay/overlaytransform.h"
#include "filters/reversal/reversaltransform.h"
#include "platform/base/guid.h"
#include "platform/base/paths.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/media/baseclasses.h"
#include "platform/media/devices.h"
#include "platform/media/samplegrabber.h"
#include "platform/media/tests/devicegraph.h"
#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using zel::ComPtr;
using namespace std::chrono_literals;

const fs::path kPackage = fs::path(ZEL_INSTALL_PROGRAM).parent_path();
constexpr char kRegisterFailed[] = "Install: 注册Filter失败！\n";
constexpr char kCodecFailed[] = "Install: 安装MP4压缩Filter失败！\n";
const std::u16string kCodecKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";

// A package folder (with blanks in its path) holding Install and the named
// files of the built package.
class PackageFolder {
 public:
  explicit PackageFolder(const std::vector<std::string>& files) : m_path(m_temp.path() / "Program Files" / "Zel Camera") {
    fs::create_directories(m_path);
    fs::copy_file(ZEL_INSTALL_PROGRAM, m_path / "Install");
    for (const auto& f : files) fs::copy_file(kPackage / f, m_path / f);
  }
  const fs::path& path() const { return m_path; }
  // Runs Install; answers its exit code and what it (and the installer it
  // started) said.
  int Run(std::string* said) const {
    // Install unloads the filter libraries once registered, as it must; a leak
    // checker in it cannot see the globals of unloaded libraries and would
    // report what they still held.
    const char* previous = std::getenv("ASAN_OPTIONS");
    const std::string saved = previous ? previous : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    const int status = zel::test::RunProgramCapturingErrors(m_path / "Install", {}, said);
    if (previous)
      setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
    return status;
  }

 private:
  zel::test::TempFolder m_temp;
  fs::path m_path;
};

bool Registered(REFCLSID clsid) {
  return !zel::Registry::QueryString(zel::Hive::ClassesRoot, u"CLSID\\" + zel::GuidToString(clsid) + u"\\InprocServer32")
              .empty();
}

std::u16string CodecValue() { return zel::Registry::QueryString(zel::Hive::LocalMachine, kCodecKey, u"vidc.mp42"); }

TEST(Install, RegistersBothFiltersAndInstallsTheCodecFromAFolderWithBlanks) {
  zel::test::ScopedPlatformRoot root;
  PackageFolder package({"ZelFilter.dll", "ZelReversal.dll", "mpeg4acm.inf", "ZelMp42.dll"});
  std::string said;
  EXPECT_EQ(package.Run(&said), 0);
  EXPECT_EQ(said, "");
  EXPECT_TRUE(Registered(CLSID_ZelOverlayFilter));
  EXPECT_TRUE(Registered(CLSID_ZelOverlayPropertyPage));
  EXPECT_TRUE(Registered(CLSID_ZelReversalFilter));
  EXPECT_EQ(zel::WideToPath(zel::Registry::QueryString(
                zel::Hive::ClassesRoot, u"CLSID\\" + zel::GuidToString(CLSID_ZelReversalFilter) + u"\\InprocServer32")),
            package.path() / "ZelReversal.dll");
  // The codec step ran to its end before Install returned.
  EXPECT_EQ(CodecValue(), u"ZelMp42.dll");
  EXPECT_TRUE(fs::exists(zel::MapSystemPath(u"C:\\WINDOWS\\inf\\mpeg4acm.inf")));
  // The compressor is there for the recording graph, under its display name.
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph.GetVoidAddressOf()),
            S_OK);
  ComPtr<IMoniker> moniker;
  ComPtr<IBindCtx> context;
  ULONG eaten = 0;
  ASSERT_EQ(CreateBindCtx(0, context.GetAddressOf()), S_OK);
  ASSERT_EQ(MkParseDisplayName(context.Get(), u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\mp42", &eaten,
                               moniker.GetAddressOf()),
            S_OK);
  ComPtr<IBaseFilter> compressor;
  EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, compressor.GetVoidAddressOf()), S_OK);
  EXPECT_NE(compressor.Get(), nullptr);
}

TEST(Install, ReportsWhatFailedAndStillInstallsTheCodec) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* junkReversal;  // a file that is no filter library, when set
    std::string said;
    bool overlayRegistered;
  };
  const Case cases[] = {
      {"no filter libraries", {"mpeg4acm.inf", "ZelMp42.dll"}, nullptr, kRegisterFailed, false},
      {"only the overlay filter", {"ZelFilter.dll", "mpeg4acm.inf", "ZelMp42.dll"}, nullptr, kRegisterFailed, true},
      {"a reversal library that is no library", {"ZelFilter.dll", "mpeg4acm.inf", "ZelMp42.dll"}, "not a module", kRegisterFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zel::test::ScopedPlatformRoot root;
    PackageFolder package(c.files);
    if (c.junkReversal) zel::test::WriteFile(package.path() / "ZelReversal.dll", c.junkReversal);
    std::string said;
    EXPECT_EQ(package.Run(&said), 0);
    // The package says one thing; the loader's reasons are not shown.
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(Registered(CLSID_ZelOverlayFilter), c.overlayRegistered);
    EXPECT_FALSE(Registered(CLSID_ZelReversalFilter));
    EXPECT_EQ(CodecValue(), u"ZelMp42.dll");
  }
}

TEST(Install, WithADisplayNobodyServesSaysWhatFailedOnStandardErrorAndInstallsTheCodec) {
  zel::test::ScopedPlatformRoot root;
  PackageFolder package({"mpeg4acm.inf", "ZelMp42.dll"});  // no filters: a message is due
  const zel::test::ScopedEnvironment staleDisplay(
      {{"DISPLAY", zel::test::UnservedDisplay()}, {"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  std::string said;
  EXPECT_EQ(package.Run(&said), 0);
  EXPECT_EQ(said, kRegisterFailed);
  EXPECT_EQ(CodecValue(), u"ZelMp42.dll");
}

TEST(Install, SaysSoWhenTheCodecInstallerCannotStart) {
  zel::test::ScopedPlatformRoot root;
  PackageFolder package({"ZelFilter.dll", "ZelReversal.dll", "mpeg4acm.inf", "ZelMp42.dll"});
  // The program search looks in Install's own folder first: a rundll32.exe
  // there that is no program stops the codec step.
  zel::test::WriteFile(package.path() / "rundll32.exe", "not a program");
  fs::permissions(package.path() / "rundll32.exe", fs::perms::owner_all);
  std::string said;
  EXPECT_EQ(package.Run(&said), 0);
  EXPECT_EQ(said, kCodecFailed);
  EXPECT_TRUE(Registered(CLSID_ZelReversalFilter));
  EXPECT_EQ(CodecValue(), u"");
}

TEST(Install, AMalformedCodecInfIsReportedAndNothingOfItApplied) {
  zel::test::ScopedPlatformRoot root;
  PackageFolder package({"ZelFilter.dll", "ZelReversal.dll"});
  std::string inf = zel::test::ReadFile(kPackage / "mpeg4acm.inf");
  // The copy section goes missing: the installer must check before it writes.
  const auto at = inf.find("[MP42.Copy.Inf]");
  ASSERT_NE(at, std::string::npos);
  inf.replace(at, 15, "[Something.Else]");
  zel::test::WriteFile(package.path() / "mpeg4acm.inf", inf);
  std::string said;
  EXPECT_EQ(package.Run(&said), 0);
  EXPECT_NE(said.find("mpeg4acm.inf"), std::string::npos) << said;
  EXPECT_EQ(CodecValue(), u"");
  EXPECT_FALSE(fs::exists(zel::MapSystemPath(u"C:\\WINDOWS\\inf\\mpeg4acm.inf")));
  EXPECT_TRUE(Registered(CLSID_ZelReversalFilter));
}

// Keeps the frames that reach a grabber, in order.
class Frames final : public ISampleGrabberCB {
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
    std::lock_guard lock(m_lock);
    if (m_frames.size() < kKeep) m_frames.emplace_back(buffer, buffer + length);
    return S_OK;
  }
  std::size_t Count() {
    std::lock_guard lock(m_lock);
    return m_frames.size();
  }
  bool WaitFor(std::size_t n) {
    return zel::test::WaitUntil([&] { return Count() >= n; });
  }
  std::vector<std::vector<BYTE>> Take() {
    std::lock_guard lock(m_lock);
    return m_frames;
  }

 private:
  static constexpr std::size_t kKeep = 40;
  std::mutex m_lock;
  std::vector<std::vector<BYTE>> m_frames;
};

ComPtr<IBaseFilter> Grabber(IGraphBuilder* graph, const char16_t* name, Frames* frames) {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.GetVoidAddressOf()),
            S_OK);
  ComPtr<ISampleGrabber> grabber;
  EXPECT_EQ(filter.As(&grabber), S_OK);
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_RGB24;
  grabber->SetMediaType(&mt);
  grabber->SetBufferSamples(FALSE);
  grabber->SetCallback(frames, 1);
  EXPECT_EQ(graph->AddFilter(filter.Get(), name), S_OK);
  return filter;
}

// camera -> grabber "before" -> overlay -> reversal -> grabber "after" -> renderer:
// the two grabbers see each frame as it entered and as it left the filters.
TEST(InstalledFilters, ChangeEveryFrameAsTheirPassesSayAndTakeSettingsFromTheNextFrame) {
  zel::test::ScopedPlatformRoot root;
  PackageFolder package({"ZelFilter.dll", "ZelReversal.dll", "mpeg4acm.inf", "ZelMp42.dll"});
  std::string said;
  ASSERT_EQ(package.Run(&said), 0);
  ASSERT_EQ(said, "");

  // The graph holds the callbacks until it goes: they outlive it.
  Frames before, after;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph.GetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                             builder.GetVoidAddressOf()),
            S_OK);
  builder->SetFiltergraph(graph.Get());
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(camera);
  ASSERT_EQ(graph->AddFilter(camera.Get(), u"Camera"), S_OK);
  ComPtr<IBaseFilter> grabBefore = Grabber(graph.Get(), u"Before", &before);
  ComPtr<IBaseFilter> overlay, reversal;
  ASSERT_EQ(CoCreateInstance(CLSID_ZelOverlayFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             overlay.GetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_ZelReversalFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reversal.GetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(graph->AddFilter(overlay.Get(), u"Zel Overlay"), S_OK);
  ASSERT_EQ(graph->AddFilter(reversal.Get(), u"Zel Reversal"), S_OK);
  ComPtr<IBaseFilter> grabAfter = Grabber(graph.Get(), u"After", &after);
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), nullptr, grabBefore.Get()),
            VFW_S_NOPREVIEWPIN);
  ASSERT_EQ(graph->Connect(zel::test::PinOf(grabBefore.Get(), PINDIR_OUTPUT).Get(), zel::test::PinOf(overlay.Get(), PINDIR_INPUT).Get()), S_OK);
  ASSERT_EQ(graph->Connect(zel::test::PinOf(overlay.Get(), PINDIR_OUTPUT).Get(), zel::test::PinOf(reversal.Get(), PINDIR_INPUT).Get()), S_OK);
  ASSERT_EQ(graph->Connect(zel::test::PinOf(reversal.Get(), PINDIR_OUTPUT).Get(), zel::test::PinOf(grabAfter.Get(), PINDIR_INPUT).Get()),
            S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, grabAfter.Get(), nullptr, nullptr), S_OK);

  // The frames reach the grabbers as the camera's default size, in RGB24.
  constexpr int w = 640, h = 480;
  {
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(grabAfter.As(&grabber), S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    const CMediaType type(connected);
    FreeMediaType(connected);
    EXPECT_EQ(type.Sub(), MEDIASUBTYPE_RGB24);
    ASSERT_NE(type.VideoInfo(), nullptr);
    EXPECT_EQ(type.VideoInfo()->bmiHeader.biWidth, w);
    EXPECT_EQ(type.VideoInfo()->bmiHeader.biHeight, h);
  }
  ComPtr<IZelFilter> zelOverlay;
  ComPtr<IZelReversal> zelReversal;
  ASSERT_EQ(overlay.As(&zelOverlay), S_OK);
  ASSERT_EQ(reversal.As(&zelReversal), S_OK);
  // A picture frame: opaque border, half-clear middle, clear centre; and a
  // caption mask in red as the system gives colours (0x00BBGGRR).
  std::vector<BYTE> picture(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &picture[(static_cast<std::size_t>(y) * w + x) * 4];
      const int edge = std::min({x, y, w - 1 - x, h - 1 - y});
      p[0] = static_cast<BYTE>(x);
      p[1] = static_cast<BYTE>(y);
      p[2] = 200;
      p[3] = edge < 20 ? 255 : edge < 60 ? 128 : 0;
    }
  std::vector<BYTE> mask(100 * 20, 0);
  for (int y = 5; y < 15; ++y)
    for (int x = 10; x < 90; ++x) mask[y * 100 + x] = 1;
  zelOverlay->SetVideoSize(w, h);
  zelOverlay->SetPhotoFrame(picture.data(), w, h);
  zelOverlay->SetTextMask(mask.data(), 100, 20, 0x000000FF);
  zelReversal->SetVideoSize(w, h);
  zelReversal->SetMosaicWidth(4);
  zelReversal->SetZoom(2);
  zelReversal->SetEffectNumber(3);

  // The same passes, applied by the test itself.
  zel::COverlayTransform refOverlay;
  refOverlay.SetVideoSize(w, h);
  refOverlay.SetPhotoFrame(picture.data(), w, h);
  refOverlay.SetTextMask(mask.data(), 100, 20, 0x000000FF);
  zel::CReversalTransform oldReversal, newReversal;
  for (zel::CReversalTransform* r : {&oldReversal, &newReversal}) {
    r->SetVideoSize(w, h);
    r->SetMosaicWidth(4);
    r->SetZoom(2);
    r->SetEffectNumber(3);
  }
  newReversal.SetReversalH(1);
  auto expected = [&](std::vector<BYTE> frame, zel::CReversalTransform& r) {
    refOverlay.Transform(frame.data(), frame.size());
    r.Transform(frame.data(), frame.size());
    return frame;
  };

  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph.As(&control), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(after.WaitFor(6));
  // A setter while frames flow: every frame that entered after it returned
  // is mirrored; none is half one, half the other.
  zelReversal->SetReversalH(1);
  const std::size_t enteredBefore = before.Count();
  ASSERT_TRUE(after.WaitFor(enteredBefore + 6));
  ASSERT_EQ(control->Stop(), S_OK);

  const auto in = before.Take();
  const auto out = after.Take();
  ASSERT_GE(out.size(), enteredBefore + 6);
  bool mirrored = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(in[i].size(), static_cast<std::size_t>(w) * h * 3);
    ASSERT_NE(out[i], in[i]);
    const bool isNew = out[i] == expected(in[i], newReversal);
    if (!isNew) {
      EXPECT_EQ(out[i], expected(in[i], oldReversal));
    }
    if (mirrored) {
      EXPECT_TRUE(isNew) << "a frame after a mirrored one was not mirrored";
    }
    if (i >= enteredBefore) {
      EXPECT_TRUE(isNew);
    }
    mirrored = mirrored || isNew;
  }
  EXPECT_TRUE(mirrored);
}

}  // namespace
