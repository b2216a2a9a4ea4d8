// The overlay filter's property page: a file-name field that marks the page
// dirty when touched. Applying it changes nothing in the filter.
#pragma once

#include "filters/interfaces/izelfilter.h"
#include "platform/media/baseclasses.h"
#include "platform/media/pages/propertypage.h"

class CZelOverlayProp final : public CBasePropertyPage, public IPropertyPageView {
 public:
  static zel::CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // IPropertyPageView: the page's dialog, built from its template.
  void* CreateView(void* parent) override;

 private:
  explicit CZelOverlayProp(IUnknown* outer);

  IZelFilter* m_pZelFilter = nullptr;  // held while connected
  HWND m_hwndFileName = nullptr;
};
