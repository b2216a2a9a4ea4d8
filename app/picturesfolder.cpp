// The desktop's own answer comes first, so photos land where the user's file
// manager shows "Pictures", whatever the language of the desktop.
#include "app/picturesfolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zel {

namespace {

// A user-dirs.dirs file is a handful of lines; anything far larger is not one.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

// Unset and empty variables both come back as an empty string, so callers need only one test.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives return code 0 and a null `found`, hence both tests. `pw_dir`
  // points into `buffer`, so the assignment copies it out before the buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    home = found->pw_dir;
  return home;
}

std::string ReadSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxUserDirsBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the limit makes the read fail at its end, yet gcount still tells how many
  // bytes came; a longer file is cut at the limit.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The quoted value of one line, shell escapes (\" \\ \$ \`) undone; nothing
// when the line is not `XDG_PICTURES_DIR = "..."`.
std::optional<std::string> PicturesValue(std::string_view line) {
  constexpr std::string_view kKey = "XDG_PICTURES_DIR";
  line = TrimLeft(line);
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  line = TrimLeft(line.substr(kKey.size()));
  // The key was matched only as a prefix: a longer name such as XDG_PICTURES_DIR_OLD drops out
  // here, since '_' is not '='.
  if (line.empty() || line.front() != '=') return std::nullopt;
  line = TrimLeft(line.substr(1));
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return value;
    // The escaped character is taken as it is and skipped by the loop, so in `a\"b` the quote
    // joins the value instead of ending it.
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    value += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::string> ParseUserDirsPictures(std::string_view text, std::string_view home) {
  std::optional<std::string> result;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack its newline; the rest is then set empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::optional<std::string> value = PicturesValue(line);
    if (!value) continue;
    constexpr std::string_view kHome = "$HOME";
    const std::string_view v = *value;
    // $HOME must be the whole value or stand before a slash. With home /home/ann, "$HOME/Bilder"
    // gives /home/ann/Bilder, while "$HOMES/x" is skipped and an earlier result stays.
    if (v.substr(0, kHome.size()) == kHome && (v.size() == kHome.size() || v[kHome.size()] == '/')) {
      std::string expanded(home);
      expanded += v.substr(kHome.size());
      result = std::move(expanded);
    } else if (!v.empty() && v.front() == '/') {
      result = std::move(value);
    }
  }
  return result;
}

std::filesystem::path PicturesFolder() {
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  std::string configHome = Environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one, so the result never depends on the
  // working directory.
  if (configHome.empty() || configHome.front() != '/') {
    configHome = home;
    configHome += "/.config";
  }

  std::filesystem::path folder = std::filesystem::path(home) / "Pictures";
  // A missing file reads as empty text, which parses to nothing and leaves the Pictures default in
  // place.
  const std::string text = ReadSmallFile(std::filesystem::path(configHome) / "user-dirs.dirs");
  if (std::optional<std::string> configured = ParseUserDirsPictures(text, home)) folder = *configured;

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // This test decides, not the error of the creation: it also catches a plain file standing at
  // that path.
  if (!std::filesystem::is_directory(folder, ec)) return {};
  return folder;
}

}  // namespace zel
