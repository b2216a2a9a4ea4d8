// The user's pictures folder, where photos go when no album folder is set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// The pictures folder, created when missing: XDG_PICTURES_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else $HOME/Pictures.
// Empty when there is no home folder or the folder cannot be created.
std::filesystem::path PicturesFolder();

// XDG_PICTURES_DIR out of the text of a user-dirs.dirs file, "$HOME" expanded
// to `home`; the last assignment counts. Nothing when the file has none or its
// value is neither "$HOME..." nor an absolute path.
std::optional<std::string> ParseUserDirsPictures(std::string_view text, std::string_view home);

}  // namespace zel
