/*
 * Answers COM queries for the two interfaces this filter adds and forwards the IZelFilter calls
 * unchanged to m_pass, whose int results go straight back to the caller. GetPages names the
 * property page class, and that page in turn reaches the filter by querying for IZelFilter.
 */
#include "filters/overlay/zeloverlayfilter.h"

#include "platform/com/cocreate.h"

CZelOverlayFilter::CZelOverlayFilter(IUnknown* outer, HRESULT* result)
    : CPassFilter(outer, result, CLSID_ZelOverlayFilter) {}

CZelOverlayFilter::~CZelOverlayFilter() = default;

HRESULT CZelOverlayFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // Each cast selects the base subobject whose vtable matches the requested interface; passing
  // plain this would hand out the wrong one.
  if (iid == IID_ISpecifyPropertyPages) return zel::GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  if (iid == IID_IZelFilter) return zel::GetInterface(static_cast<IZelFilter*>(this), object);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CZelOverlayFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 1;
  // COM task memory, because the caller frees the array with CoTaskMemFree.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_ZelOverlayPropertyPage;
  return S_OK;
}

int CZelOverlayFilter::SetPhotoFrame(const BYTE* pixels, int width, int height) {
  return m_pass.SetPhotoFrame(pixels, width, height);
}

int CZelOverlayFilter::GetPhotoFrame(BYTE* dest, int* width, int* height) {
  return m_pass.GetPhotoFrame(dest, width, height);
}

int CZelOverlayFilter::SetVideoSize(int width, int height) { return m_pass.SetVideoSize(width, height); }

int CZelOverlayFilter::SetTextMask(const BYTE* mask, int width, int height, COLORREF color) {
  return m_pass.SetTextMask(mask, width, height, color);
}
