/*
 * Joins the frame transform to its COM interface. Each setter passes its argument to m_pass and
 * returns the result unchanged, so the rules for accepted values live in the transform.
 */
#include "filters/reversal/zelreversalfilter.h"

CZelOverlayFilter::CZelOverlayFilter(IUnknown* outer, HRESULT* result)
    : CPassFilter(outer, result, CLSID_ZelReversalFilter) {}

CZelOverlayFilter::~CZelOverlayFilter() = default;

HRESULT CZelOverlayFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // The cast selects the IZelReversal base of this multiply inherited object; other interface ids
  // go on to the base filter.
  if (iid == IID_IZelReversal) return zel::GetInterface(static_cast<IZelReversal*>(this), object);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

int CZelOverlayFilter::SetVideoSize(int width, int height) { return m_pass.SetVideoSize(width, height); }
int CZelOverlayFilter::SetReversalV(int on) { return m_pass.SetReversalV(on); }
int CZelOverlayFilter::SetReversalH(int on) { return m_pass.SetReversalH(on); }
int CZelOverlayFilter::SetMosaicWidth(int blockSize) { return m_pass.SetMosaicWidth(blockSize); }
int CZelOverlayFilter::SetZoom(int factor) { return m_pass.SetZoom(factor); }
int CZelOverlayFilter::SetEffectNumber(int effect) { return m_pass.SetEffectNumber(effect); }
