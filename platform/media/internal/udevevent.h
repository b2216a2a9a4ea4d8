// What the device broadcasts take from a udev event, whichever way it came:
// from the udev monitor (libudev's device: action, subsystem, device node) or
// as a property block "KEY=VALUE\0KEY=VALUE\0..." on the test socket of
// $ZEL_UDEV_SOCKET_DIR.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/base/types.h"

namespace zel::media {

inline constexpr std::size_t kMaxUdevBlock = 16384;

struct UdevEvent {
  std::string action;     // "add", "remove", "change", ...
  std::string subsystem;  // "video4linux", "sound", ...
  std::string devnode;    // "/dev/video0"; empty when the device has none
};

// The event of a property block; nullopt when the block is malformed (an
// entry without '=' or with an empty key, no ACTION or SUBSYSTEM, more than
// kMaxUdevBlock bytes); it never reads past `block`. A relative
// DEVNAME ("video0", as the kernel words it) is taken under /dev.
ZEL_PLATFORM_API std::optional<UdevEvent> ParseUdevProperties(std::span<const char> block);

// Whether the event can change the list of capture devices.
ZEL_PLATFORM_API bool ConcernsCaptureDevices(const UdevEvent& event);

}  // namespace zel::media
