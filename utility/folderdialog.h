// CFolderDialog: the user picks a folder in the shell's folder browser,
// starting at a given folder, with the current choice shown (shortened) as
// status text under the title "Select Directory".
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/ui/messagebox.h"  // IDOK, IDCANCEL
#include "platform/ui/shellui.h"

class ZEL_EXPORT CFolderDialog {
 public:
  // `folder`: selected when the browser opens (null: the browser's own
  // choice); BIF_STATUSTEXT is always added to `flags`; `parent`: the owning
  // dialog, may be null.
  explicit CFolderDialog(const char16_t* folder = nullptr, DWORD flags = 0, HWND parent = nullptr);
  virtual ~CFolderDialog();
  CFolderDialog(const CFolderDialog&) = delete;
  CFolderDialog& operator=(const CFolderDialog&) = delete;

  // IDOK with the chosen folder in GetPathName(); IDCANCEL when the user
  // cancelled or chose something that is no file-system folder, and then
  // GetPathName() is the initial folder.
  virtual int DoModal();
  const std::u16string& GetPathName() const { return m_strPath; }

 protected:
  void EnableOK(BOOL enable);
  void SetSelection(const char16_t* path);
  void SetSelection(zel::PCIDLIST_ABSOLUTE item);
  void SetStatusText(const char16_t* text);
  // `path` itself up to 35 characters, else its first 35 and "...".
  static std::u16string ShortName(const std::u16string& path);

  virtual void OnInitDialog();
  virtual void OnSelChanged(zel::PCIDLIST_ABSOLUTE item);
  virtual void CallbackFunction(HWND wnd, UINT message, LPARAM lParam);

  zel::BROWSEINFOW m_bi{};
  std::u16string m_strInitialFolder;
  std::u16string m_strPath;
  char16_t m_szDisplayName[zel::kMaxPath] = {};
  char16_t m_szPath[zel::kMaxPath] = {};
  HWND m_hWnd = nullptr;

 private:
  static int BrowseCallbackProc(HWND wnd, UINT message, LPARAM lParam, LPARAM data);
};
