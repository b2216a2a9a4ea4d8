// The property page base.
#pragma once

#include <memory>
#include <string>

#include "platform/com/comptr.h"
#include "platform/com/unknownbase.h"
#include "platform/media/base/types.h"
#include "platform/media/capture.h"
#include "platform/ui/dialogtemplate.h"
#include "platform/ui/window.h"

// A property page built from a dialog resource of its module. Derived pages
// override the On* hooks; the base keeps the site, the dirty flag and the
// dialog window.
class ZEL_PLATFORM_API CBasePropertyPage : public zel::CUnknown, public IPropertyPage {
 public:
  CBasePropertyPage(const char16_t* name, IUnknown* owner, int dialogId, int titleId);
  ~CBasePropertyPage() override;
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // Messages of the page's dialog; the base answers 0 (not handled).
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT command) override;
  HRESULT Move(const RECT* rect) override;
  HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT Apply() override;

  // Delivers a message to the page as its dialog would (tests, the frame).
  INT_PTR SendPageMessage(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  void SetTitle(std::u16string title) { m_title = std::move(title); }
  // Builds the page's dialog from its template as a child of `parent` (a
  // QWidget*) and answers the widget: the page is then active on it (its
  // window is the dialog's, it gets WM_INITDIALOG, and WM_COMMAND from its
  // controls) until the widget goes. Null when the page is already active.
  void* CreateDialogView(const zel::DialogTemplate& dialog, void* parent);

  std::unique_ptr<zel::MessageTarget> m_window;
  std::u16string m_title;
  bool m_bDirty = false;
  zel::ComPtr<IPropertyPageSite> m_pPageSite;
  HWND m_hwnd = nullptr;
  int m_DialogId;
  int m_TitleId;
  bool m_bObjectSet = false;

 private:
  // Lets a dialog view outliving the page know it has gone.
  std::shared_ptr<char> m_alive = std::make_shared<char>();
};
