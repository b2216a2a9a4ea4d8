// Device broadcasts: a window learns when a capture device arrives or leaves.
//
// A registration watches what makes up the machine's lists of video and audio
// input devices (the virtual device files of the platform root, with inotify
// on the folder and on the folders above it so the folder itself may come and
// go, /dev for cameras and /dev/snd for sound cards of this machine) and
// listens to udev for plugged video4linux and sound devices (the udev monitor;
// with $ZEL_UDEV_SOCKET_DIR set, a datagram socket of the registration's own
// in that folder, which tests send udev property blocks to). Without udev it
// works on inotify alone. On every change, and on every video4linux or sound
// event, the lists are read again and compared with the ones before: each
// device path that appeared is posted as
// WM_DEVICECHANGE with DBT_DEVICEARRIVAL, each that left with
// DBT_DEVICEREMOVECOMPLETE; lParam points at a DEV_BROADCAST_HDR that is the
// head of a DEV_BROADCAST_DEVICEINTERFACE (device type
// DBT_DEVTYP_DEVICEINTERFACE, class KSCATEGORY_CAPTURE, the device path).
//
// The record of a posted message: the platform owns it and keeps it alive
// until 256 later broadcasts of the process have been made (whatever their
// registration, and also after the registration ends), which a receiver that
// handles its messages leaves far behind. Receivers read it and never free it.
// Only KSCATEGORY_CAPTURE devices (cameras and microphones) are broadcast; a
// registration for any other class is accepted and stays silent.
#pragma once

#include <string>

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/ui/window.h"

inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size = 0;
  DWORD dbch_devicetype = 0;
  DWORD dbch_reserved = 0;
};

// Reached from the header with static_cast when dbch_devicetype says so.
struct DEV_BROADCAST_DEVICEINTERFACE : DEV_BROADCAST_HDR {
  GUID dbcc_classguid{};
  std::u16string dbcc_name;  // the device path
};

namespace zel::media {

class DeviceNotification;
using HDEVNOTIFY = DeviceNotification*;

// Starts broadcasts of device interfaces of `interfaceClass` to `window`.
// Null with last error set when `window` is no live window
// (ERROR_INVALID_WINDOW_HANDLE) or the watch cannot be set up.
ZEL_PLATFORM_API HDEVNOTIFY RegisterDeviceNotification(HWND window, const GUID& interfaceClass);

// Ends a registration: no broadcast is posted for it once this returns.
// FALSE (ERROR_INVALID_HANDLE) for null.
ZEL_PLATFORM_API BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);

}  // namespace zel::media
