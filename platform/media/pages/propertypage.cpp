/*
 * Keeps the state shared by property pages: the site, whether an object is set, whether changes
 * are pending, and the active window. SetObjects and Apply guard the derived page's hooks, so
 * these run only in a fitting state. A page becomes active either through Activate, with a plain
 * message target, or through CreateDialogView, with a real dialog. In both cases m_hwnd marks it
 * active and messages go through SendPageMessage to OnReceiveMessage.
 */
#include "platform/media/pages/propertypage.h"

#include <new>

// ---------------------------------------------------------------------------
// CBasePropertyPage

namespace {
// The page's dialog window as a message target; messages sent to it reach the page.
class PageWindow final : public zel::MessageTarget {
 public:
  explicit PageWindow(CBasePropertyPage* page) : m_page(page) {}
  ~PageWindow() override { Unregister(); }
  void Enqueue(const zel::WindowMessage&) override {}
  CBasePropertyPage* m_page;
};
}  // namespace

// The name is not kept: the title stays empty until the derived page calls SetTitle.
CBasePropertyPage::CBasePropertyPage(const char16_t*, IUnknown* owner, int dialogId, int titleId)
    : zel::CUnknown(owner), m_DialogId(dialogId), m_TitleId(titleId) {}

// By now the derived part is gone, so Deactivate reaches the base's OnDeactivate. A page with its
// own must be deactivated before it is destroyed.
CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd) Deactivate();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IPropertyPage) return zel::GetInterface(static_cast<IPropertyPage*>(this), object);
  return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

// A second site is refused while one is set; a null site must come between them.
HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site && m_pPageSite) return E_UNEXPECTED;
  m_pPageSite = zel::ComPtr<IPropertyPageSite>(site);
  return S_OK;
}

// Count zero disconnects, and repeating it is harmless. A new object first disconnects the old
// one, and if the new one is refused the page is left with none.
HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 0) {
    if (!m_bObjectSet) return S_OK;
    m_bObjectSet = false;
    return OnDisconnect();
  }
  if (!objects || !objects[0]) return E_POINTER;
  if (m_bObjectSet) {
    OnDisconnect();
    m_bObjectSet = false;
  }
  const HRESULT hr = OnConnect(objects[0]);
  if (SUCCEEDED(hr)) m_bObjectSet = true;
  return hr;
}

HRESULT CBasePropertyPage::Activate(HWND, const RECT*, BOOL) {
  if (m_hwnd) return E_UNEXPECTED;
  auto* window = new (std::nothrow) PageWindow(this);
  if (!window) return E_OUTOFMEMORY;
  // The handle is stored before WM_INITDIALOG goes out, because SendPageMessage passes m_hwnd on
  // to the handler.
  m_hwnd = window->Handle();
  m_window.reset(window);
  SendPageMessage(WM_INITDIALOG, 0, 0);
  return OnActivate();
}

HRESULT CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  // The hook runs while the window still exists, so it can still read from it.
  const HRESULT hr = OnDeactivate();
  m_window.reset();
  m_hwnd = nullptr;
  return hr;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  info->title = m_title;
  info->size = {0, 0};
  return S_OK;
}

HRESULT CBasePropertyPage::Show(UINT) { return m_hwnd ? S_OK : E_UNEXPECTED; }
HRESULT CBasePropertyPage::Move(const RECT*) { return m_hwnd ? S_OK : E_UNEXPECTED; }

// A clean page answers S_OK without calling the hook. A failed hook leaves the page dirty, so the
// changes can be applied again.
HRESULT CBasePropertyPage::Apply() {
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = false;
  return hr;
}

void* CBasePropertyPage::CreateDialogView(const zel::DialogTemplate& dialog, void* parent) {
  if (m_hwnd) return nullptr;
  // The parent widget may outlive the page. The weak pointer expires with the page's members, and
  // both callbacks test it before touching `this`.
  const std::weak_ptr<char> alive = m_alive;
  zel::DialogView* view = zel::DialogView::Create(dialog, parent, [this, alive](int id, WORD code, HWND control) {
    if (!alive.expired())
      SendPageMessage(WM_COMMAND, zel::MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
  });
  m_hwnd = view->Handle();
  // Clearing m_hwnd when the widget goes makes the page inactive again; until then another
  // CreateDialogView answers null.
  view->OnDestroyed([this, alive] {
    if (alive.expired()) return;
    OnDeactivate();
    m_hwnd = nullptr;
  });
  SendPageMessage(WM_INITDIALOG, 0, 0);
  OnActivate();
  return view->Widget();
}

INT_PTR CBasePropertyPage::SendPageMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return OnReceiveMessage(m_hwnd, message, wParam, lParam);
}
