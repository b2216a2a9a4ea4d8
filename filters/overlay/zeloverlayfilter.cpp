#include "filters/overlay/zeloverlayfilter.h"

#include <new>

#include "platform/com/cocreate.h"

zel::CUnknown* CZelOverlayFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* filter = new (std::nothrow) CZelOverlayFilter(outer, result);
  if (!filter) *result = E_OUTOFMEMORY;
  return filter;
}

CZelOverlayFilter::CZelOverlayFilter(IUnknown* outer, HRESULT* result)
    : CTransInPlaceFilter(nullptr, outer, CLSID_ZelOverlayFilter, result, true) {}

CZelOverlayFilter::~CZelOverlayFilter() = default;

HRESULT CZelOverlayFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_ISpecifyPropertyPages) return zel::GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  if (iid == IID_IZelFilter) return zel::GetInterface(static_cast<IZelFilter*>(this), object);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CZelOverlayFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 1;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_ZelOverlayPropertyPage;
  return S_OK;
}

HRESULT CZelOverlayFilter::CheckInputType(const CMediaType* type) {
  // Types are only negotiated while stopped; the size comes from SetVideoSize.
  if (IsStopped() && type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_RGB24) return S_OK;
  return E_INVALIDARG;
}

HRESULT CZelOverlayFilter::CompleteConnect(PIN_DIRECTION direction, IPin* receiver) {
  const HRESULT hr = CTransInPlaceFilter::CompleteConnect(direction, receiver);
  if (FAILED(hr) || direction == PINDIR_OUTPUT) return hr;
  if (!m_pInput || !m_pInput->IsConnected()) return E_FAIL;
  // The transform walks rows laid out as a video-info header describes them.
  return m_pInput->CurrentMediaType().FormatType() == FORMAT_VideoInfo ? S_OK : E_FAIL;
}

HRESULT CZelOverlayFilter::Transform(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_FALSE;
  const long length = sample->GetActualDataLength();
  return m_overlay.Transform(data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

int CZelOverlayFilter::SetPhotoFrame(const BYTE* pixels, int width, int height) {
  return m_overlay.SetPhotoFrame(pixels, width, height);
}

int CZelOverlayFilter::GetPhotoFrame(BYTE* dest, int* width, int* height) {
  return m_overlay.GetPhotoFrame(dest, width, height);
}

int CZelOverlayFilter::SetVideoSize(int width, int height) { return m_overlay.SetVideoSize(width, height); }

int CZelOverlayFilter::SetTextMask(const BYTE* mask, int width, int height, COLORREF color) {
  return m_overlay.SetTextMask(mask, width, height, color);
}
