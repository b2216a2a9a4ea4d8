/*
 * Runs the property page from creation through connection to its dialog messages. OnConnect takes
 * an IZelFilter reference that OnDisconnect gives back, so the two calls must pair up.
 */
#include "filters/overlay/zeloverlayprop.h"

#include <new>

#include "filters/overlay/resource.h"

zel::CUnknown* CZelOverlayProp::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* page = new (std::nothrow) CZelOverlayProp(outer);
  // Only failure writes *result; on success it keeps the caller's value.
  if (!page) *result = E_OUTOFMEMORY;
  return page;
}

CZelOverlayProp::CZelOverlayProp(IUnknown* outer)
    : CBasePropertyPage(nullptr, outer, IDD_ZELOVERLAYPROP, IDS_TITLE) {
  SetTitle(LoadModuleString(IDS_TITLE));
}

HRESULT CZelOverlayProp::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IPropertyPageView) return zel::GetInterface(static_cast<IPropertyPageView*>(this), object);
  return CBasePropertyPage::NonDelegatingQueryInterface(iid, object);
}

HRESULT CZelOverlayProp::OnConnect(IUnknown* object) {
  // A successful query adds the reference that m_pZelFilter owns until OnDisconnect.
  if (FAILED(object->QueryInterface(IID_IZelFilter, reinterpret_cast<void**>(&m_pZelFilter)))) {
    m_pZelFilter = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CZelOverlayProp::OnDisconnect() {
  // Null means never connected, a failed connect or an earlier disconnect, so a second call cannot
  // release twice.
  if (!m_pZelFilter) return E_UNEXPECTED;
  m_pZelFilter->Release();
  m_pZelFilter = nullptr;
  return S_OK;
}

INT_PTR CZelOverlayProp::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    m_hwndFileName = zel::GetDlgItem(window, IDC_FILENAME);
  } else if (message == WM_COMMAND) {
    // Every WM_COMMAND counts as a change, whichever control or notification sent it.
    m_bDirty = true;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  }
  return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
}

void* CZelOverlayProp::CreateView(void* parent) { return CreateDialogView(OverlayPropDialog(), parent); }
