#include "filters/reversal/zelreversalfilter.h"

#include <new>

#include "filters/common/inplacefilter.h"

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
  return m_reversal.Transform(data, length);
}

int CZelOverlayFilter::SetVideoSize(int width, int height) { return m_reversal.SetVideoSize(width, height); }
int CZelOverlayFilter::SetReversalV(int on) { return m_reversal.SetReversalV(on); }
int CZelOverlayFilter::SetReversalH(int on) { return m_reversal.SetReversalH(on); }
int CZelOverlayFilter::SetMosaicWidth(int blockSize) { return m_reversal.SetMosaicWidth(blockSize); }
int CZelOverlayFilter::SetZoom(int factor) { return m_reversal.SetZoom(factor); }
int CZelOverlayFilter::SetEffectNumber(int effect) { return m_reversal.SetEffectNumber(effect); }
