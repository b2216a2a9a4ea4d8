/*
 * Runs the shell's folder browser and feeds its events back into the object that opened it. The
 * constructor fills m_bi once, and DoModal hands it to the browser. While that call runs, the
 * static BrowseCallbackProc recovers the object and passes each message to the virtual
 * CallbackFunction, which leads to OnInitDialog or OnSelChanged. The helpers that send messages
 * use m_hWnd, so they need a callback to have arrived first.
 */
#include "utility/folderdialog.h"

namespace {

constexpr char16_t kTitle[] = u"Select Directory\n";
constexpr std::size_t kShortLength = 35;

}  // namespace

CFolderDialog::CFolderDialog(const char16_t* folder, DWORD flags, HWND parent)
    : m_strInitialFolder(folder ? folder : u"") {
  m_bi.hwndOwner = parent;
  m_bi.pidlRoot = nullptr;
  m_bi.pszDisplayName = m_szDisplayName;
  m_bi.lpszTitle = kTitle;
  m_bi.ulFlags = flags | zel::BIF_STATUSTEXT;
  m_bi.lpfn = &CFolderDialog::BrowseCallbackProc;
  // Comes back as `data` in BrowseCallbackProc, so the object must stay at this address while the
  // browser is open.
  m_bi.lParam = reinterpret_cast<LPARAM>(this);
}

CFolderDialog::~CFolderDialog() = default;

int CFolderDialog::DoModal() {
  m_strPath = m_strInitialFolder;
  zel::PIDLIST_ABSOLUTE item = zel::SHBrowseForFolderW(&m_bi);
  int result = zel::IDCANCEL;
  if (item && zel::SHGetPathFromIDListW(item, m_szPath)) {
    m_strPath = m_szPath;
    result = zel::IDOK;
  }
  zel::ILFree(item);
  return result;
}

void CFolderDialog::EnableOK(BOOL enable) { zel::SendBrowserMessage(m_hWnd, zel::BFFM_ENABLEOK, 0, enable ? 1 : 0); }

void CFolderDialog::SetSelection(const char16_t* path) {
  // TRUE marks lParam as a path string; the other overload passes FALSE for an item list.
  zel::SendBrowserMessage(m_hWnd, zel::BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path));
}

void CFolderDialog::SetSelection(zel::PCIDLIST_ABSOLUTE item) {
  zel::SendBrowserMessage(m_hWnd, zel::BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(item));
}

void CFolderDialog::SetStatusText(const char16_t* text) {
  zel::SendBrowserMessage(m_hWnd, zel::BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(text));
}

std::u16string CFolderDialog::ShortName(const std::u16string& path) {
  if (path.size() <= kShortLength) return path;
  std::u16string shortened = path.substr(0, kShortLength);
  // The dots come on top of the limit: 36 characters in give 38 out.
  shortened += u"...";
  return shortened;
}

void CFolderDialog::OnInitDialog() {
  SetSelection(m_strInitialFolder.c_str());
  SetStatusText(ShortName(m_strInitialFolder).c_str());
}

void CFolderDialog::OnSelChanged(zel::PCIDLIST_ABSOLUTE item) {
  zel::SHGetPathFromIDListW(item, m_szPath);
  m_strPath = m_szPath;
  SetStatusText(ShortName(m_strPath).c_str());
}

void CFolderDialog::CallbackFunction(HWND wnd, UINT message, LPARAM lParam) {
  // Stored before dispatching, because the handlers send their messages to this window.
  m_hWnd = wnd;
  if (message == zel::BFFM_INITIALIZED)
    OnInitDialog();
  else if (message == zel::BFFM_SELCHANGED)
    OnSelChanged(reinterpret_cast<zel::PCIDLIST_ABSOLUTE>(lParam));
}

int CFolderDialog::BrowseCallbackProc(HWND wnd, UINT message, LPARAM lParam, LPARAM data) {
  reinterpret_cast<CFolderDialog*>(data)->CallbackFunction(wnd, message, lParam);
  return 0;
}
