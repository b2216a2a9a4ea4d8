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

class Renderer;

class RendererInputPin final : public CBaseInputPin {
 public:
  RendererInputPin(Renderer* renderer, CCritSec* lock, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;

 private:
  Renderer* m_renderer;
};

HRESULT CheckRgb24(const CMediaType& type) {
  if (type.Major() != MEDIATYPE_Video || type.Sub() != MEDIASUBTYPE_RGB24 || type.FormatType() != FORMAT_VideoInfo)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const auto picture = PictureOf(type);
  if (!picture || picture->height < 0 || picture->bitCount != 24 || type.VideoInfo()->bmiHeader.biCompression != BI_RGB)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

class Renderer final : public CBaseFilter, public IVideoWindow, public IRendererFrameCounts {
 public:
  Renderer(IUnknown* outer, HRESULT* result, REFCLSID clsid, bool presents)
      : CBaseFilter(presents ? u"Video Renderer" : u"Null Renderer", outer, &m_lock, clsid),
        m_input(this, &m_lock, result),
        m_presents(presents) {}

  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IVideoWindow && m_presents) return GetInterface(static_cast<IVideoWindow*>(this), object);
    if (iid == IID_IRendererFrameCounts) return GetInterface(static_cast<IRendererFrameCounts*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }

  HRESULT Stop() override {
    const HRESULT hr = CBaseFilter::Stop();
    CAutoLock wait(m_receiveLock);
    return hr;
  }

  // The picture every following sample holds.
  void SetPicture(const Picture& picture) {
    m_width.store(picture.width);
    m_height.store(picture.height);
  }

  HRESULT Render(IMediaSample* sample) {
    CAutoLock busy(m_receiveLock);
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      const CMediaType type(*changed);
      DeleteMediaType(changed);
      if (FAILED(CheckRgb24(type))) {
        NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_TYPE_NOT_ACCEPTED;
      }
      SetPicture(*PictureOf(type));
    }
    const int width = m_width.load(), height = m_height.load();
    const int stride = width * 3;
    BYTE* bytes = nullptr;
    if (FAILED(sample->GetPointer(&bytes)) || !bytes) return E_POINTER;
    // A short frame is dropped; the stream goes on.
    if (sample->GetActualDataLength() < static_cast<long>(stride) * height) return S_FALSE;
    m_rendered.fetch_add(1);
    if (m_presents && m_visible.load()) {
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
    CAutoLock lock(m_lock);
    m_style = style;
    return S_OK;
  }
  HRESULT get_WindowStyle(long* style) override {
    if (!style) return E_POINTER;
    CAutoLock lock(m_lock);
    *style = m_style;
    return S_OK;
  }
  HRESULT put_Visible(long visible) override {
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
    if (width < 0 || height < 0) return E_INVALIDARG;
    CAutoLock lock(m_lock);
    m_position = {left, top, width, height};
    return S_OK;
  }
  HRESULT GetWindowPosition(long* left, long* top, long* width, long* height) override {
    if (!left || !top || !width || !height) return E_POINTER;
    CAutoLock lock(m_lock);
    *left = m_position.left;
    *top = m_position.top;
    *width = m_position.width;
    *height = m_position.height;
    return S_OK;
  }
  HRESULT put_MessageDrain(OAHWND drain) override {
    CAutoLock lock(m_lock);
    m_drain = drain;
    return S_OK;
  }
  HRESULT get_VideoWidth(long* width) override {
    if (!width) return E_POINTER;
    if (!m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
    *width = m_width.load();
    return S_OK;
  }
  HRESULT get_VideoHeight(long* height) override {
    if (!height) return E_POINTER;
    if (!m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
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
  struct Position {
    long left = 0, top = 0, width = 0, height = 0;
  };

  CCritSec m_lock;
  CCritSec m_receiveLock;
  RendererInputPin m_input;
  const bool m_presents;
  std::atomic<int> m_width{0};
  std::atomic<int> m_height{0};
  std::atomic<long> m_rendered{0};
  std::atomic<long> m_presented{0};
  std::atomic<OAHWND> m_owner{0};
  std::atomic<bool> m_visible{true};
  long m_style = 0;
  Position m_position;
  OAHWND m_drain = 0;
};

RendererInputPin::RendererInputPin(Renderer* renderer, CCritSec* lock, HRESULT* result)
    : CBaseInputPin(u"Input", renderer, lock, result, u"Input"), m_renderer(renderer) {}

HRESULT RendererInputPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  return CheckRgb24(*type);
}

HRESULT RendererInputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (SUCCEEDED(hr) && type) {
    if (const auto picture = PictureOf(*type)) m_renderer->SetPicture(*picture);
  }
  return hr;
}

HRESULT RendererInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_renderer->Render(sample);
}

}  // namespace

HRESULT CreateVideoRenderer(IUnknown* outer, REFIID iid, void** object) {
  return CreateFilter<Renderer>(outer, iid, object, CLSID_VideoRenderer, true);
}

HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** object) {
  return CreateFilter<Renderer>(outer, iid, object, CLSID_NullRenderer, false);
}

}  // namespace zel::media::filters
