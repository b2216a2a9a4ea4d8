// The shell's folder browser and notification-area icons.
//
// The folder browser is Qt's directory chooser with the shell's contract: a
// title line above the folders, an optional status line the caller fills,
// a callback told when the dialog is ready and whenever the selection moves,
// and messages the callback sends back to select a folder, set the status
// text or enable OK. The chosen folder comes back as an item list that
// converts to a path and is freed with ILFree.
//
// A notification-area icon is a QSystemTrayIcon, one per owner window and
// icon identifier; mouse events on it are posted to the owner window as its
// callback message. Tests install a NotifyIconRecorder, which records every
// call instead.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/resources.h"
#include "platform/base/types.h"
#include "platform/ui/window.h"

namespace zel {

inline constexpr int kMaxPath = 260;

// Folder browser.
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_STATUSTEXT = 0x0004;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
inline constexpr UINT BFFM_ENABLEOK = 0x0465;
inline constexpr UINT BFFM_SETSELECTIONW = 0x0467;
inline constexpr UINT BFFM_SETSTATUSTEXTW = 0x0468;

// An item of the shell's namespace; here always a file-system folder.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND browser, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
  HWND hwndOwner;                // a dialog built from a template, or null
  PCIDLIST_ABSOLUTE pidlRoot;    // not supported: the browser always starts at the file system's root
  char16_t* pszDisplayName;      // kMaxPath units; the chosen folder's name
  const char16_t* lpszTitle;     // shown above the folders
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;                 // handed to lpfn
  int iImage;
};

// Runs the browser modally; the chosen item (free it with ILFree), or null
// when the user cancelled. Needs a QApplication.
ZEL_PLATFORM_API PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// The item's path into `path` (kMaxPath units); FALSE when it has none or it
// does not fit.
ZEL_PLATFORM_API BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE item, char16_t* path);
ZEL_PLATFORM_API PIDLIST_ABSOLUTE ILCreateFromPathW(const char16_t* path);
ZEL_PLATFORM_API void ILFree(PIDLIST_ABSOLUTE item);
// A message to an open browser (the BFFM_ messages above); 0 when `browser`
// is no open browser.
ZEL_PLATFORM_API LRESULT SendBrowserMessage(HWND browser, UINT message, WPARAM wParam, LPARAM lParam);

// Icons.
struct HICON__;
using HICON = HICON__*;
// The icon resource `id` (type "Icon": PNG or ICO bytes) of `module`; null
// when there is none or it is no picture.
ZEL_PLATFORM_API HICON LoadIconResource(ModuleHandle module, const ResourceId& id);
ZEL_PLATFORM_API HICON CreateIconFromImageData(std::span<const std::byte> data);
ZEL_PLATFORM_API BOOL DestroyIcon(HICON icon);
// The string resource `id` (type "String", UTF-8 text) of `module`; empty when
// there is none.
ZEL_PLATFORM_API std::u16string LoadStringResource(ModuleHandle module, int id);

// Notification-area icons.
inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;
// What the owner window gets in lParam of its callback message.
inline constexpr LPARAM WM_LBUTTONUP = 0x0202;
inline constexpr LPARAM WM_LBUTTONDBLCLK = 0x0203;
inline constexpr LPARAM WM_RBUTTONUP = 0x0205;

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  char16_t szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  char16_t szInfo[256];
  UINT uTimeoutOrVersion;
  char16_t szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
// The record's size as the shell knows it (its 32-bit layout, with balloon
// fields, item GUID and balloon icon).
inline constexpr DWORD kNotifyIconDataSize = 956;

// Adds, changes or removes the icon (hWnd, uID). FALSE when adding one that
// is there, changing or removing one that is not, or without a QApplication.
ZEL_PLATFORM_API BOOL Shell_NotifyIconW(DWORD message, const NOTIFYICONDATAW* data);

struct NotifyIconCall {
  DWORD message;
  NOTIFYICONDATAW data;
};

// While alive, Shell_NotifyIconW records its calls here and answers `Answer()`.
class ZEL_PLATFORM_API NotifyIconRecorder {
 public:
  NotifyIconRecorder();
  ~NotifyIconRecorder();
  NotifyIconRecorder(const NotifyIconRecorder&) = delete;
  NotifyIconRecorder& operator=(const NotifyIconRecorder&) = delete;

  std::vector<NotifyIconCall> Calls() const;
  void SetAnswer(BOOL answer);
  BOOL Record(DWORD message, const NOTIFYICONDATAW& data);

 private:
  mutable std::mutex m_lock;
  std::vector<NotifyIconCall> m_calls;
  BOOL m_answer = TRUE;
  NotifyIconRecorder* m_previous;
};

}  // namespace zel
