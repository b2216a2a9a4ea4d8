/*
 * Finds the user's pictures folder and answers it as a wide path, creating it on request. The home
 * directory is settled first, since both the place of the settings file and the "$HOME" in its
 * value depend on it. The text of user-dirs.dirs is then parsed, and the folder it names, or else
 * Pictures under the home, is normalized and checked on disk. A settings file that cannot be
 * opened or is too large counts as empty text, which names no folder.
 */
#include "platform/shell/specialfolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"

namespace zel {
namespace fs = std::filesystem;

namespace {

// The file is the desktop's; a larger one is not a settings file.
constexpr std::size_t kMaxUserDirsSize = 64 * 1024;

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The shell word of a value: double quotes removed, backslash escapes resolved.
std::string Unquote(std::string_view value) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < value.size()) {
      // The escaped character is taken as it stands, even a quote or a blank. A backslash that
      // ends the value escapes nothing and is kept.
      out += value[++i];
    } else if (!quoted && (c == ' ' || c == '\t' || c == '#')) {
      // Only an unquoted blank or '#' ends the word: "$HOME/My Pics" # mine, with its quotes,
      // yields $HOME/My Pics.
      break;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Home() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  // The entry's strings live in this buffer, so the folder is copied into the returned string
  // before the buffer goes.
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::string ReadUserDirs(const std::string& home) {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    config = xdg;
  else
    config = fs::path(home) / ".config";
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (!in) return {};
  // One byte above the limit is asked for, so a file of exactly 64 KiB passes and a longer one
  // shows without its size being queried.
  std::string text(kMaxUserDirsSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (static_cast<std::size_t>(in.gcount()) > kMaxUserDirsSize) return {};
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::optional<std::string> PicturesFolderFromUserDirs(std::string_view text, std::string_view home) {
  constexpr std::string_view kKey = "XDG_PICTURES_DIR";
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    line = TrimBlanks(line.substr(kKey.size()));
    // The key was matched as a prefix only; a line such as XDG_PICTURES_DIR_OLD=/x goes on with
    // '_' and is dropped here.
    if (line.empty() || line.front() != '=') continue;
    const std::string value = Unquote(TrimBlanks(line.substr(1)));
    constexpr std::string_view kHome = "$HOME";
    // "$HOME" must be the whole value or be followed by '/', so "$HOMEWORK/x" is not expanded. A
    // line with an unusable value leaves an earlier match in place.
    if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      std::string path(home);
      path += std::string_view(value).substr(kHome.size());
      found = std::move(path);
    } else if (!value.empty() && value.front() == '/') {
      found = value;
    }
  }
  return found;
}

std::u16string PicturesFolder(bool create) {
  const std::string home = Home();
  if (home.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  fs::path folder = fs::path(home) / "Pictures";
  if (auto named = PicturesFolderFromUserDirs(ReadUserDirs(home), home)) folder = *named;
  folder = folder.lexically_normal();
  // Normalizing keeps a trailing slash as an empty file name: "/home/u/Pics/" becomes
  // "/home/u/Pics" through its parent. The root has no such parent and stays.
  if (folder.has_filename() == false && folder.has_parent_path() && folder != folder.root_path())
    folder = folder.parent_path();

  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (!create) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return {};
    }
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
      SetLastError(ec ? ErrorFromErrno(ec.value()) : ERROR_PATH_NOT_FOUND);
      return {};
    }
  }
  SetLastError(ERROR_SUCCESS);
  return PathToWide(folder);
}

std::u16string SpecialFolderPath(int csidl, bool create) {
  if (csidl != CSIDL_MYPICTURES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  return PicturesFolder(create);
}

}  // namespace zel
