// Special folders of the user: the pictures folder.
//
// The pictures folder is the one the desktop names: XDG_PICTURES_DIR in
// "$XDG_CONFIG_HOME/user-dirs.dirs" (XDG_CONFIG_HOME defaulting to
// "$HOME/.config"), a "$HOME/..." or absolute path, else "$HOME/Pictures".
// HOME falls back to the user database when unset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel {

inline constexpr int CSIDL_MYPICTURES = 0x0027;

// The path of the special folder `csidl`, without a trailing separator,
// created (with its parents) when `create` is set and it is missing. Empty with
// last error set when it cannot be had: ERROR_INVALID_PARAMETER for a folder
// this platform does not know, ERROR_PATH_NOT_FOUND when the user has no home
// or the folder is missing and `create` is not set, else the error of the
// failed creation.
ZEL_PLATFORM_API std::u16string SpecialFolderPath(int csidl, bool create);

// The pictures folder, as SpecialFolderPath(CSIDL_MYPICTURES, create).
ZEL_PLATFORM_API std::u16string PicturesFolder(bool create);

// The pictures folder named in the text of a user-dirs.dirs file: the last
// XDG_PICTURES_DIR line, "$HOME" at its start replaced by `home`. Empty when
// there is none or its value is neither absolute nor "$HOME"-relative.
ZEL_PLATFORM_API std::optional<std::string> PicturesFolderFromUserDirs(std::string_view text, std::string_view home);

}  // namespace zel
