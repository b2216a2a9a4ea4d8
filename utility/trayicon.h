// CTrayIcon: one icon with a tooltip in the notification area, whose mouse
// events reach a window as a message. The object is the shell's record
// itself; only its size, owner window, icon identifier, flags, callback
// message, icon and tooltip are used, the rest stays zero.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/shellui.h"

class ZEL_EXPORT CTrayIcon : public zel::NOTIFYICONDATAW {
 public:
  // The tooltip is string resource `id` of the program (at most 127
  // characters; empty when there is none); no icon is shown yet.
  explicit CTrayIcon(UINT id);
  // Removes the icon when one is shown.
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Takes effect at the next SetIcon.
  void SetNotificationWnd(HWND wnd, UINT message);
  // Shows or replaces the icon with the program's icon resource `resourceId`;
  // 0, or an icon that cannot be loaded, removes it. TRUE when nothing was
  // shown and nothing is to be removed.
  BOOL SetIcon(UINT resourceId);
  // The same with an icon; a non-null `tip` first replaces the tooltip (cut to 127 characters).
  BOOL SetIcon(zel::HICON icon, const char16_t* tip);

 private:
  void SetTip(const char16_t* tip);
};
