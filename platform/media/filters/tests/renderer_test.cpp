/*
 * Streams small RGB24 frames into the video renderer and the null renderer and checks what is
 * shown, what is counted and which types and window settings are taken. The renderer finds its
 * surface by window handle: a test registers a TestSurface under a handle and passes the same
 * handle to put_Owner. Rendered counts the frames that arrived, Presented those that reached a
 * surface, and the difference between them shows when a frame was taken but not displayed.
 * RendererChain holds source and renderer and ends them in its destructor.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/media/capture.h"
#include "platform/media/videosurface.h"
#include "platform/ui/window.h"
#include "testfilters.h"

namespace filtertest {
namespace {

// A row is 6 * 3 = 18 bytes, not a multiple of four, so the stride check would notice padded rows.
constexpr int kW = 6, kH = 3;

std::vector<BYTE> Frame(BYTE first) {
  std::vector<BYTE> f(kW * kH * 3);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<BYTE>(first + i);
  return f;
}

// Copies what it is shown, as the application's view does.
class TestSurface final : public zel::media::VideoSurface {
 public:
  void Present(const BYTE* bgr, int width, int height, int stride) override {
    std::lock_guard lock(m_lock);
    // Copies stride * height bytes, here 18 * 3 = 54, which is the size of a whole frame from
    // Frame.
    frames.emplace_back(bgr, bgr + static_cast<std::ptrdiff_t>(stride) * height);
    this->width = width;
    this->height = height;
    this->stride = stride;
  }
  std::mutex m_lock;
  std::vector<std::vector<BYTE>> frames;
  int width = 0, height = 0, stride = 0;
};

struct RendererChain {
  explicit RendererChain(REFCLSID clsid = CLSID_VideoRenderer, const CMediaType& type = Video(MEDIASUBTYPE_RGB24, kW, kH))
      : source(new PushSource(type)), renderer(Create(clsid)) {
    // The result is not checked, because the null renderer has no IVideoWindow: `window` then
    // stays empty. The frame counts are expected from both renderers.
    renderer.As(&window);
    EXPECT_EQ(renderer.As(&counts), S_OK);
  }
  ~RendererChain() {
    StopAndDisconnect({renderer.Get(), source});
    // Both interface pointers are references to the renderer and must go before its last-reference
    // check.
    window.Reset();
    counts.Reset();
    EXPECT_TRUE(ReleaseLast(renderer.Detach()));
    EXPECT_TRUE(ReleaseLast(source));
  }
  HRESULT Connect() { return filtertest::Connect(source->Out(), PinOf(renderer.Get(), u"Input").Get()); }
  void Stream(int frames) {
    // The first bytes are 0, 10, 20 and so on, so frames that are mixed up or repeated do not
    // compare equal.
    for (int i = 0; i < frames; ++i) source->Push(Frame(static_cast<BYTE>(i * 10)));
    RunFilters({source, renderer.Get()});
    // There is no sink to wait on, so the renderer's own count tells when the frames have been
    // taken in, shown or not.
    EXPECT_TRUE(zel::test::WaitUntil([&] { return Rendered() >= frames; }));
    StopFilters({source, renderer.Get()});
  }
  long Rendered() {
    // Starting at -1 keeps a failed call from passing for a count of 0.
    long n = -1;
    counts->GetFramesRendered(&n);
    return n;
  }
  long Presented() {
    long n = -1;
    counts->GetFramesPresented(&n);
    return n;
  }
  PushSource* source;
  ComPtr<IBaseFilter> renderer;
  ComPtr<IVideoWindow> window;
  ComPtr<IRendererFrameCounts> counts;
};

TEST(VideoRendererTest, FramesReachTheSurfaceOfTheOwnerWindow) {
  zel::MessageQueue view;
  TestSurface surface;
  zel::media::RegisterVideoSurface(view.Handle(), &surface);
  {
    RendererChain chain;
    ASSERT_EQ(chain.Connect(), S_OK);
    // IVideoWindow takes the owner as an integer type, hence the cast of the handle.
    ASSERT_EQ(chain.window->put_Owner(reinterpret_cast<OAHWND>(view.Handle())), S_OK);
    ASSERT_EQ(chain.window->put_Visible(OATRUE), S_OK);
    chain.Stream(3);
    EXPECT_EQ(chain.Rendered(), 3);
    EXPECT_EQ(chain.Presented(), 3);
  }
  zel::media::UnregisterVideoSurface(view.Handle());
  // The chain is gone and the surface unregistered, so nothing adds frames now and they are read
  // without the lock.
  ASSERT_EQ(surface.frames.size(), 3u);
  EXPECT_EQ(surface.width, kW);
  EXPECT_EQ(surface.height, kH);
  EXPECT_EQ(surface.stride, kW * 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(surface.frames[i], Frame(static_cast<BYTE>(i * 10))) << i;
}

TEST(VideoRendererTest, WithoutOwnerSurfaceOrVisibilityFramesAreOnlyCounted) {
  zel::MessageQueue withSurface, withoutSurface;
  TestSurface surface;
  zel::media::RegisterVideoSurface(withSurface.Handle(), &surface);
  // Each case lacks one of the things needed for display: an owner, a surface registered for it,
  // or visibility. The frames must still be counted as rendered.
  struct {
    const char* name;
    HWND owner;
    long visible;
  } const cases[] = {
      {"no owner", nullptr, OATRUE},
      {"owner without a surface", withoutSurface.Handle(), OATRUE},
      {"hidden", withSurface.Handle(), OAFALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chain for each case, so that counts and window settings start afresh.
    RendererChain chain;
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.window->put_Owner(reinterpret_cast<OAHWND>(c.owner)), S_OK);
    ASSERT_EQ(chain.window->put_Visible(c.visible), S_OK);
    chain.Stream(2);
    EXPECT_EQ(chain.Rendered(), 2);
    EXPECT_EQ(chain.Presented(), 0);
  }
  // Once unregistered, a surface is shown nothing more.
  zel::media::UnregisterVideoSurface(withSurface.Handle());
  RendererChain chain;
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.window->put_Owner(reinterpret_cast<OAHWND>(withSurface.Handle())), S_OK);
  chain.Stream(1);
  EXPECT_EQ(chain.Rendered(), 1);
  EXPECT_EQ(chain.Presented(), 0);
  // Covers the hidden case above as well, whose owner did have this surface registered.
  EXPECT_TRUE(surface.frames.empty());
}

TEST(VideoRendererTest, WindowSettingsAreKeptAndAnswered) {
  RendererChain chain;
  IVideoWindow* w = chain.window.Get();
  ASSERT_NE(w, nullptr);
  long width = 0, height = 0;
  // The picture's size comes from the connected type, so there is none to report before a
  // connection.
  EXPECT_EQ(w->get_VideoWidth(&width), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(w->get_VideoWidth(&width), S_OK);
  ASSERT_EQ(w->get_VideoHeight(&height), S_OK);
  EXPECT_EQ(width, kW);
  EXPECT_EQ(height, kH);

  // The number is no window's handle: the value is stored and given back without a check that a
  // window exists.
  ASSERT_EQ(w->put_Owner(0x1234), S_OK);
  OAHWND owner = 0;
  ASSERT_EQ(w->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, 0x1234);
  ASSERT_EQ(w->put_WindowStyle(WS_CHILD | WS_CLIPCHILDREN), S_OK);
  long style = 0;
  ASSERT_EQ(w->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(style, WS_CHILD | WS_CLIPCHILDREN);
  long visible = 0;
  ASSERT_EQ(w->put_Visible(OAFALSE), S_OK);
  ASSERT_EQ(w->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OAFALSE);
  // Just the two automation values are taken, OATRUE (-1) and OAFALSE (0); other numbers are
  // refused instead of being read as true.
  EXPECT_EQ(w->put_Visible(5), E_INVALIDARG);
  ASSERT_EQ(w->SetWindowPosition(0, 0, 640, 480), S_OK);
  long left = -1, top = -1;
  ASSERT_EQ(w->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ(std::vector<long>({left, top, width, height}), std::vector<long>({0, 0, 640, 480}));
  // A negative size is refused. Position and size are plain settings here and have nothing to do
  // with the 6 x 3 picture.
  EXPECT_EQ(w->SetWindowPosition(0, 0, -1, 480), E_INVALIDARG);
  EXPECT_EQ(w->GetWindowPosition(nullptr, &top, &width, &height), E_POINTER);
}

TEST(VideoRendererTest, TakesBottomUpRgb24Only) {
  struct {
    const char* name;
    CMediaType type;
  } const refused[] = {
      {"yuy2", Video(MEDIASUBTYPE_YUY2, kW, kH)},
      {"top-down rgb24", Video(MEDIASUBTYPE_RGB24, kW, -kH)},
      {"rgb24 without a format", Partial(MEDIASUBTYPE_RGB24)},
  };
  // Both renderers must follow the same rule, so that one can stand in for the other at the end of
  // a chain.
  for (REFCLSID clsid : {CLSID_VideoRenderer, CLSID_NullRenderer}) {
    auto renderer = Create(clsid);
    ComPtr<IPin> in = PinOf(renderer.Get(), u"Input");
    // The accepted type differs from the top-down one just in the sign of the height, 3 against
    // -3, which shows that the sign alone decides there.
    EXPECT_EQ(in->QueryAccept(Video(MEDIASUBTYPE_RGB24, kW, kH).Ptr()), S_OK);
    for (const auto& c : refused) EXPECT_EQ(in->QueryAccept(c.type.Ptr()), S_FALSE) << c.name;
    // The pin is let go first, so that the filter's release can be the last.
    in.Reset();
    EXPECT_TRUE(ReleaseLast(renderer.Detach()));
  }
}

TEST(NullRendererTest, CountsFramesAndHasNoWindow) {
  RendererChain chain(CLSID_NullRenderer);
  // The interface query in the constructor found nothing, so there is no owner to set and no way
  // to a surface.
  EXPECT_FALSE(chain.window);
  ASSERT_EQ(chain.Connect(), S_OK);
  // Works without a window because Stream waits on the rendered count, which the null renderer
  // keeps too.
  chain.Stream(4);
  EXPECT_EQ(chain.Rendered(), 4);
  EXPECT_EQ(chain.Presented(), 0);
}

}  // namespace
}  // namespace filtertest
