// Private initialisation files ("C:\WINDOWS\system32\camera.ini").
//
// The file is text in UTF-8 (a byte-order mark is kept): "[section]" lines
// open sections, "key=value" lines hold values, lines starting with ';' or
// '#' are comments. Section names and keys are compared ignoring ASCII case;
// blanks around names, keys and values do not count, and a value enclosed in
// one pair of matching quotes loses them. The first of duplicate sections or
// keys is the one read and written.
//
// Paths are taken as the system's programs write them and mapped through
// MapSystemPath ("C:\..." lands under the platform root's drive); a bare file
// name means the system's Windows folder, as on the original platform.
// Writing keeps every other line byte for byte, creates the file and its
// folders when missing, and replaces the file in one rename, under a lock on
// its folder, so a reader never sees half a file and two writers never lose
// each other's keys.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"

namespace zel {

// Files above this size are not read (ERROR_INVALID_DATA) nor rewritten.
inline constexpr std::size_t kMaxIniFileSize = 1u << 20;

// The lines of one file and the edits on them; no file access.
class ZEL_PLATFORM_API IniDocument {
 public:
  // Never fails: a line that is neither section nor key is kept as it is.
  static IniDocument Parse(std::string_view bytes);

  // The value of `key` in `section`; empty when either is missing.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Sets a value: replaces the first such key's line, else adds the key at
  // the end of the section, else adds the section at the end. False
  // (ERROR_INVALID_PARAMETER) for an empty section or key, a section with ']',
  // a key with '=' or starting with '[', ';' or '#', or any line break.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes the first such key; false when there was none.
  bool RemoveKey(std::string_view section, std::string_view key);
  // Removes the first such section with its keys and comments; false when there was none.
  bool RemoveSection(std::string_view section);
  // The keys of the first such section, in file order.
  std::vector<std::string> Keys(std::string_view section) const;

  std::string Serialize() const;

 private:
  struct Line {
    std::string text;   // without the line break
    std::string ending; // "\r\n", "\n", or "\r" or "" (last line only)
  };
  // Gives a line that ended the file a line break, so another can follow.
  static void Terminate(Line& line, const std::string& ending);
  // [header, end) of the first section named so; header is npos when missing.
  std::pair<std::size_t, std::size_t> FindSection(std::string_view section) const;
  std::size_t FindKey(std::size_t header, std::size_t end, std::string_view key) const;
  std::string NewLineEnding() const;

  std::vector<Line> m_lines;
};

// The file a system path names on this machine; empty (last error set) when it
// would leave its drive.
ZEL_PLATFORM_API std::filesystem::path IniFilePath(std::u16string_view path);

// The value, or `defaultValue` when the file, section or key is missing or the
// file cannot be read (last error set: ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA
// for an oversized file, ...).
ZEL_PLATFORM_API std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                                        std::u16string_view defaultValue, std::u16string_view path);

// Writes `value` for `key`; with no value the key is removed. False with last
// error set when the edit is invalid (ERROR_INVALID_PARAMETER), the file is
// too big (ERROR_INVALID_DATA) or cannot be written; the file is then as before.
ZEL_PLATFORM_API bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                                                std::optional<std::u16string_view> value, std::u16string_view path);

// Removes a whole section; true also when it was not there.
ZEL_PLATFORM_API bool RemovePrivateProfileSection(std::u16string_view section, std::u16string_view path);

}  // namespace zel
