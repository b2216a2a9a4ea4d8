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

// A path as UTF-16 text / from UTF-16 text.
ZEL_PLATFORM_API std::u16string PathToWide(const std::filesystem::path& p);
ZEL_PLATFORM_API std::filesystem::path WideToPath(std::u16string_view text);

}  // namespace zel
