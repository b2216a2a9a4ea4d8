#include "filters/reversal/zelreversalfilter.h"

#include <new>

zel::CUnknown* CZelOverlayFilter::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* filter = new (std::nothrow) CZelOverlayFilter(outer, result);
  if (!filter) *result = E_OUTOFMEMORY;
  return filter;
}

CZelOverlayFilter::CZelOverlayFilter(IUnknown* outer, HRESULT* result)
    : CTransInPlaceFilter(nullptr, outer, CLSID_ZelReversalFilter, result, true) {}

CZelOverlayFilter::~CZelOverlayFilter() = default;

HRESULT CZelOverlayFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IZelReversal) return zel::GetInterface(static_cast<IZelReversal*>(this), object);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CZelOverlayFilter::CheckInputType(const CMediaType* type) {
  if (IsStopped() && type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_RGB24) return S_OK;
  return E_INVALIDARG;
}

HRESULT CZelOverlayFilter::CompleteConnect(PIN_DIRECTION direction, IPin* receiver) {
  const HRESULT hr = CTransInPlaceFilter::CompleteConnect(direction, receiver);
  if (FAILED(hr) || direction == PINDIR_OUTPUT) return hr;
  if (!m_pInput || !m_pInput->IsConnected()) return E_FAIL;
  return m_pInput->CurrentMediaType().FormatType() == FORMAT_VideoInfo ? S_OK : E_FAIL;
}

HRESULT CZelOverlayFilter::Transform(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_FALSE;
  const long length = sample->GetActualDataLength();
  return m_reversal.Transform(data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

int CZelOverlayFilter::SetVideoSize(int width, int height) { return m_reversal.SetVideoSize(width, height); }
int CZelOverlayFilter::SetReversalV(int on) { return m_reversal.SetReversalV(on); }
int CZelOverlayFilter::SetReversalH(int on) { return m_reversal.SetReversalH(on); }
int CZelOverlayFilter::SetMosaicWidth(int blockSize) { return m_reversal.SetMosaicWidth(blockSize); }
int CZelOverlayFilter::SetZoom(int factor) { return m_reversal.SetZoom(factor); }
int CZelOverlayFilter::SetEffectNumber(int effect) { return m_reversal.SetEffectNumber(effect); }
