/*
 * Shows, changes and removes a notification-area icon by filling in the shell record the object
 * itself is and passing it to Shell_NotifyIconW. A non-null hIcon means the icon is shown, which
 * decides between adding, modifying and deleting.
 */
#include "utility/trayicon.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/resources.h"

namespace {

constexpr std::size_t kTipRoom = 128;

}  // namespace

CTrayIcon::CTrayIcon(UINT id) : zel::NOTIFYICONDATAW{} {
  cbSize = zel::kNotifyIconDataSize;
  uID = id;
  const std::u16string tip = zel::LoadStringResource(zel::MainProgramModule(), static_cast<int>(id));
  SetTip(tip.c_str());
}

CTrayIcon::~CTrayIcon() {
  if (hIcon) SetIcon(nullptr, nullptr);
}

void CTrayIcon::SetTip(const char16_t* tip) {
  // Cutting at 127 keeps the last of the 128 units zero, as the terminator.
  const std::size_t n = std::min(std::char_traits<char16_t>::length(tip), kTipRoom - 1);
  std::fill(std::begin(szTip), std::end(szTip), u'\0');
  std::copy_n(tip, n, szTip);
}

void CTrayIcon::SetNotificationWnd(HWND wnd, UINT message) {
  hWnd = wnd;
  uCallbackMessage = message;
}

BOOL CTrayIcon::SetIcon(UINT resourceId) {
  zel::HICON icon = resourceId ? zel::LoadIconResource(zel::MainProgramModule(), static_cast<int>(resourceId)) : nullptr;
  return SetIcon(icon, nullptr);
}

BOOL CTrayIcon::SetIcon(zel::HICON icon, const char16_t* tip) {
  if (tip) SetTip(tip);
  uFlags = 0;
  DWORD action = zel::NIM_ADD;
  if (icon) {
    action = hIcon ? zel::NIM_MODIFY : zel::NIM_ADD;
    hIcon = icon;
    uFlags |= zel::NIF_ICON;
  } else {
    if (!hIcon) return TRUE;
    action = zel::NIM_DELETE;  // the record still names the shown icon
  }
  if (szTip[0]) uFlags |= zel::NIF_TIP;
  if (uCallbackMessage && hWnd) uFlags |= zel::NIF_MESSAGE;
  const BOOL shown = zel::Shell_NotifyIconW(action, this);
  // hIcon is cleared after a failure too, so the next icon is added afresh and the destructor has
  // nothing to remove.
  if (action == zel::NIM_DELETE || !shown) hIcon = nullptr;
  return shown;
}
