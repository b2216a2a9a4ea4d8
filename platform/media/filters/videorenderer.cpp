// The video renderer and the null renderer: the ends of a video stream. The
// video renderer hands each frame to the surface of the window that owns it
// (videosurface.h) as soon as it arrives: the source is live, so there is no
// clock to wait for. The null renderer only counts. Both take RGB24 pictures
// with bottom-up rows, the one format the package shows.
#include <atomic>
#include <cstdlib>

#include "platform/media/filters/internal/create.h"
#include "platform/media/filters/internal/filterutil.h"
#include "platform/media/filters/internal/surfaces.h"

namespace zel::media::filters {
namespace {

// Accepts uncompressed 24-bit RGB only. A negative height means top-down rows, which the surface's
// bottom-up contract excludes.
HRESULT CheckRgb24(const CMediaType& type) {
  if (type.Major() != MEDIATYPE_Video || type.Sub() != MEDIASUBTYPE_RGB24 || type.FormatType() != FORMAT_VideoInfo)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const auto picture = PictureOf(type);
  if (!picture || picture->height < 0 || picture->bitCount != 24 || type.VideoInfo()->bmiHeader.biCompression != BI_RGB)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// One class serves as both renderers, and m_presents decides whether frames reach a window. Values
// the streaming thread shares with callers are atomics, so delivering a frame takes no lock here
// for them; style, position and drain, which rendering does not read, are guarded by m_csFilter.
class Renderer final : public CBaseRenderer, public IVideoWindow, public IRendererFrameCounts {
 public:
  Renderer(IUnknown* outer, HRESULT* result, REFCLSID clsid, bool presents)
      : CBaseRenderer(presents ? u"Video Renderer" : u"Null Renderer", outer, clsid, result), m_presents(presents) {}

  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // The null renderer falls through to the base class for this interface, as it has no window to
    // control.
    if (iid == IID_IVideoWindow && m_presents) return GetInterface(static_cast<IVideoWindow*>(this), object);
    if (iid == IID_IRendererFrameCounts) return GetInterface(static_cast<IRendererFrameCounts*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CheckMediaType(const CMediaType* type) override { return CheckRgb24(*type); }
  HRESULT SetMediaType(const CMediaType* type) override {
    // The size is kept for the samples that follow, since a sample carries a type only when the
    // format changes.
    if (const auto picture = PictureOf(*type)) SetPicture(*picture);
    return S_OK;
  }

  HRESULT DoRenderSample(IMediaSample* sample) override {
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      // The sample hands over a type the caller must free. Copying it first lets it be freed at
      // once, before either way out.
      const CMediaType type(*changed);
      DeleteMediaType(changed);
      if (FAILED(CheckRgb24(type))) {
        NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_TYPE_NOT_ACCEPTED;
      }
      // PictureOf has a value here, because CheckRgb24 succeeds only with one.
      SetPicture(*PictureOf(type));
    }
    const int width = m_width.load(), height = m_height.load();
    const int stride = width * 3;
    BYTE* bytes = nullptr;
    if (FAILED(sample->GetPointer(&bytes)) || !bytes) return E_POINTER;
    // A short frame is dropped; the stream goes on.
    if (sample->GetActualDataLength() < static_cast<long>(stride) * height) return S_FALSE;
    // Counted before the window is looked at, so a frame that is hidden or has no owner is still
    // rendered. The presented count rises only when a surface was found, and so never passes this
    // one.
    m_rendered.fetch_add(1);
    if (m_presents && m_visible.load()) {
      // The owner is read anew for each frame, so put_Owner takes effect with the next sample. An
      // owner of 0 becomes a null window, which PresentToWindow turns down.
      const HWND owner = reinterpret_cast<HWND>(m_owner.load());
      if (PresentToWindow(owner, bytes, width, height, stride)) m_presented.fetch_add(1);
    }
    return S_OK;
  }

  // IVideoWindow. Style and position are kept for the window that shows the
  // frames; the surface itself is laid out by its owner.
  HRESULT put_Owner(OAHWND owner) override {
    m_owner.store(owner);
    return S_OK;
  }
  HRESULT get_Owner(OAHWND* owner) override {
    if (!owner) return E_POINTER;
    *owner = m_owner.load();
    return S_OK;
  }
  HRESULT put_WindowStyle(long style) override {
    CAutoLock lock(m_csFilter);
    m_style = style;
    return S_OK;
  }
  HRESULT get_WindowStyle(long* style) override {
    if (!style) return E_POINTER;
    CAutoLock lock(m_csFilter);
    *style = m_style;
    return S_OK;
  }
  HRESULT put_Visible(long visible) override {
    // Automation booleans are -1 and 0, so a plain C++ true, which is 1, is refused.
    if (visible != OATRUE && visible != OAFALSE) return E_INVALIDARG;
    m_visible.store(visible == OATRUE);
    return S_OK;
  }
  HRESULT get_Visible(long* visible) override {
    if (!visible) return E_POINTER;
    *visible = m_visible.load() ? OATRUE : OAFALSE;
    return S_OK;
  }
  HRESULT SetWindowPosition(long left, long top, long width, long height) override {
    // Zero sizes and negative left or top values pass; a refused call leaves the old position as
    // it was.
    if (width < 0 || height < 0) return E_INVALIDARG;
    CAutoLock lock(m_csFilter);
    m_position = {left, top, width, height};
    return S_OK;
  }
  HRESULT GetWindowPosition(long* left, long* top, long* width, long* height) override {
    if (!left || !top || !width || !height) return E_POINTER;
    CAutoLock lock(m_csFilter);
    *left = m_position.left;
    *top = m_position.top;
    *width = m_position.width;
    *height = m_position.height;
    return S_OK;
  }
  HRESULT put_MessageDrain(OAHWND drain) override {
    CAutoLock lock(m_csFilter);
    m_drain = drain;
    return S_OK;
  }
  HRESULT get_VideoWidth(long* width) override {
    if (!width) return E_POINTER;
    // Nothing in this class clears the size on disconnect, so the pin is asked whether the stored
    // value still applies.
    if (!m_pInputPin->IsConnected()) return VFW_E_NOT_CONNECTED;
    *width = m_width.load();
    return S_OK;
  }
  HRESULT get_VideoHeight(long* height) override {
    if (!height) return E_POINTER;
    if (!m_pInputPin->IsConnected()) return VFW_E_NOT_CONNECTED;
    *height = m_height.load();
    return S_OK;
  }

  // IRendererFrameCounts
  HRESULT GetFramesRendered(long* frames) override {
    if (!frames) return E_POINTER;
    *frames = m_rendered.load();
    return S_OK;
  }
  HRESULT GetFramesPresented(long* frames) override {
    if (!frames) return E_POINTER;
    *frames = m_presented.load();
    return S_OK;
  }

 private:
  // The picture every following sample holds.
  void SetPicture(const Picture& picture) {
    m_width.store(picture.width);
    m_height.store(picture.height);
  }

  struct Position {
    long left = 0, top = 0, width = 0, height = 0;
  };

  const bool m_presents;
  std::atomic<int> m_width{0};
  std::atomic<int> m_height{0};
  // Neither counter is ever reset here: they run on through stops and new connections for the
  // filter's whole life.
  std::atomic<long> m_rendered{0};
  std::atomic<long> m_presented{0};
  std::atomic<OAHWND> m_owner{0};
  // Starts true, so setting an owner is enough for frames to show.
  std::atomic<bool> m_visible{true};
  long m_style = 0;
  Position m_position;
  OAHWND m_drain = 0;
};

}  // namespace

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID iid, void** object) {
  return CreateFilter<Renderer>(outer, iid, object, CLSID_VideoRenderer, true);
}

HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** object) {
  // With false the filter offers no IVideoWindow and only its rendered count moves.
  return CreateFilter<Renderer>(outer, iid, object, CLSID_NullRenderer, false);
}

}  // namespace zel::media::filters
