#include "filters/overlay/zeloverlayfilter.h"

#include <new>

#include "filters/common/inplacefilter.h"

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
  return zel::filters::CheckRgb24Input(*this, type);
}

HRESULT CZelOverlayFilter::CompleteConnect(PIN_DIRECTION direction, IPin* receiver) {
  const HRESULT hr = CTransInPlaceFilter::CompleteConnect(direction, receiver);
  if (FAILED(hr) || direction == PINDIR_OUTPUT) return hr;
  return zel::filters::CheckVideoInfoInput(m_pInput);
}

HRESULT CZelOverlayFilter::Transform(IMediaSample* sample) {
  BYTE* data;
  std::size_t length;
  if (!zel::filters::SampleBytes(sample, &data, &length)) return S_FALSE;
  return m_overlay.Transform(data, length);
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
