// The in-memory tree of one hive and its text file form.
//
// File form (UTF-8 lines):
//   ZELREG 1
//   K "<key path>"                 every key, parents before children ("" is the root)
//   V "<name>" sz "<text>"         values of the key above
//   V "<name>" dword 0x0000000A
//   V "<name>" binary 0a0bff
//   V "<name>" multi "<a>" "<b>"
//   END
// Strings are quoted; \\ \" \n \r \t and \uXXXX (one UTF-16 unit) are the
// escapes. A file without its END line is truncated, and refused.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/registry.h"

namespace zel::registry {

struct KeyNode {
  std::u16string name;  // as created
  std::map<std::u16string, std::unique_ptr<KeyNode>> subkeys;           // by folded name
  std::map<std::u16string, std::pair<std::u16string, RegValue>> values;  // by folded name
};

struct ParseError {
  std::size_t line = 0;
  std::string reason;
};

// Parses a hive file; false with the line and reason of the first fault.
ZEL_PLATFORM_API bool ParseHive(std::string_view text, KeyNode& root, ParseError& error);
ZEL_PLATFORM_API std::string SerializeHive(const KeyNode& root);

}  // namespace zel::registry
