// The platform root and path helpers.
//
// What belongs to the machine on the original platform (registry, device tree,
// driver store, the C: drive) lives in one folder, the platform root: the
// environment variable ZEL_ROOT, else $XDG_STATE_HOME/zel, else
// ~/.local/state/zel. It is read on every call, so a test can point it at a
// fresh folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel {

// The platform root, created when missing. Empty when it cannot be created
// (last error set).
ZEL_PLATFORM_API std::filesystem::path PlatformRoot();

// A folder below the root ("registry", "devices", "drive/C/..."), created when
// missing. Empty when it cannot be created (last error set).
ZEL_PLATFORM_API std::filesystem::path PlatformFolder(std::string_view relative);

// The folder of the running program, ending with the separator.
ZEL_PLATFORM_API std::u16string ProgramFolder();

// Full path of the module (program or shared library) that holds `address`;
// empty when unknown (last error ERROR_MOD_NOT_FOUND).
ZEL_PLATFORM_API std::u16string ModuleFileName(const void* address);

// A path as the system's programs write it, mapped onto this machine:
// "C:\WINDOWS\system32\camera.ini" -> <root>/drive/C/WINDOWS/system32/camera.ini.
// Backslashes become separators; a path without a drive letter is kept
// otherwise as it is. Empty when a drive path would leave its drive ("..").
ZEL_PLATFORM_API std::filesystem::path MapSystemPath(std::u16string_view path);

// <root>/drive/C/WINDOWS/system32, where the platform keeps its own programs.
ZEL_PLATFORM_API std::filesystem::path SystemFolder();

// Where the kernel's device attributes are read: $ZEL_SYSFS_ROOT, else
// "/sys". Read on every call, so a test can point it at a recorded tree.
ZEL_PLATFORM_API std::filesystem::path SysfsRoot();

// The USB interface a video4linux node belongs to, as sysfs tells it.
struct UsbVideoInterface {
  std::string vendor;     // 4 hex digits, as idVendor holds them
  std::string product;    // 4 hex digits, as idProduct holds them
  std::string number;     // 2 hex digits, as bInterfaceNumber holds them
  std::string folder;     // the interface folder's name ("1-2:1.0"), unique on the bus
  std::u16string devicePath;  // "\\?\usb#vid_v&pid_p&mi_nn#<folder>#{capture class}\global"
};

// The USB interface of <SysfsRoot()>/class/video4linux/<node>: the folder its
// "device" link leads to (bInterfaceNumber) and that folder's parent (idVendor,
// idProduct). Empty when the link or a file is missing or not hex digits of
// the right count. The device tree and the camera list name a camera by this
// one path, so device broadcasts match both.
ZEL_PLATFORM_API std::optional<UsbVideoInterface> ReadUsbVideoInterface(std::string_view node);

// A path as UTF-16 text / from UTF-16 text.
ZEL_PLATFORM_API std::u16string PathToWide(const std::filesystem::path& p);
ZEL_PLATFORM_API std::filesystem::path WideToPath(std::u16string_view text);

}  // namespace zel
