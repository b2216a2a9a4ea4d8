// The system registry: hives of keys holding named values.
//
// Kept under the platform root (registry/<hive>.reg), so every process of the
// machine sees the same registry. Each call is one transaction under a
// machine-wide lock and writes a whole new file that replaces the old one, so
// two writers never lose each other's changes and a crash mid-write leaves the
// previous registry intact. Key and value names compare ignoring A-Z case and
// keep the case they were created with. Paths separate keys with '\'.
//
// Every call answers a system error number: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND
// for a missing key or value, ERROR_INVALID_PARAMETER for a malformed path,
// ERROR_BADDB when the hive's file was found damaged (it is then set aside
// next to itself as "<hive>.reg.damaged-<time>-<pid>", reported on standard
// error, and the hive starts empty), ERROR_CANTWRITE/ERROR_CANTREAD for file
// failures.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/types.h"

namespace zel {

enum class Hive { ClassesRoot, LocalMachine, CurrentUser, Users };

inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// A value: text (REG_SZ), number (REG_DWORD), bytes (REG_BINARY) or a list of
// texts (REG_MULTI_SZ).
using RegValue = std::variant<std::u16string, DWORD, std::vector<BYTE>, std::vector<std::u16string>>;
ZEL_PLATFORM_API DWORD RegValueType(const RegValue& v);

class ZEL_PLATFORM_API Registry {
 public:
  // Creates the key and any missing parents; an existing key is success.
  static LONG CreateKey(Hive hive, std::u16string_view path);
  static bool KeyExists(Hive hive, std::u16string_view path);
  // Sets a value, creating the key when needed. An empty name is the key's default value.
  static LONG SetValue(Hive hive, std::u16string_view path, std::u16string_view name, const RegValue& value);
  static LONG QueryValue(Hive hive, std::u16string_view path, std::u16string_view name, RegValue& value);
  // The default or named value when it is text; empty otherwise.
  static std::u16string QueryString(Hive hive, std::u16string_view path, std::u16string_view name = {});
  static LONG DeleteValue(Hive hive, std::u16string_view path, std::u16string_view name);
  // Deletes the key with all its subkeys. The hive's root cannot be deleted.
  static LONG DeleteTree(Hive hive, std::u16string_view path);
  // Names of the direct subkeys, in name order.
  static LONG EnumKeys(Hive hive, std::u16string_view path, std::vector<std::u16string>& names);
  static LONG EnumValues(Hive hive, std::u16string_view path,
                         std::vector<std::pair<std::u16string, RegValue>>& values);
};

}  // namespace zel
