// The device tree's file: every device node, the bus devices removed since the
// last re-enumeration, and the driver store's index.
//
// File form (UTF-8 lines, <root>/devices/tree):
//   ZELDEVTREE 1
//   N "<instance id>" {<class guid>} "<class name>" <present 0|1> 0x<config flags> <hardware ids> "<driver inf>"
//   I "<interface path>"              device interfaces of the node above
//   R "<instance id>"                 a bus device removed until re-enumeration
//   S "<oemN.inf>" "<original inf name>"
//   END
// <hardware ids> is "-" when the node has none, else the raw multi-string as
// one quoted text, its terminators written as \u0000. Strings are quoted with
// the escapes \\ \" \n \r \t and \uXXXX (one UTF-16 unit). A file without its
// END line is truncated, and refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/types.h"

namespace zel::devtree {

// Bounds that keep a hostile file small in memory and every name usable.
inline constexpr std::size_t kMaxTreeBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxDeviceIdChars = 200;      // instance IDs and each hardware ID
inline constexpr std::size_t kMaxHardwareIdChars = 4096;   // the whole list, terminators included
inline constexpr std::size_t kMaxNodes = 65536;
inline constexpr std::size_t kMaxInterfacesPerNode = 64;
inline constexpr std::size_t kMaxPathChars = 1024;

struct Node {
  std::u16string instanceId;
  GUID classGuid{};
  std::u16string className;
  bool present = false;
  DWORD configFlags = 0;
  std::optional<std::u16string> hardwareIds;  // raw, terminators included
  std::u16string driverInf;                   // store name; empty without a driver
  std::vector<std::u16string> interfaces;
  // Not kept in the file: a node of this machine's own hardware.
  bool readOnly = false;
};

struct StoreEntry {
  std::u16string publishedName;  // oemN.inf
  std::u16string originalName;
};

struct Tree {
  std::vector<Node> nodes;
  std::vector<std::u16string> removed;
  std::vector<StoreEntry> store;
};

struct ParseError {
  std::size_t line = 0;
  std::string reason;
};

// Parses a tree file; empty with the line and reason of the first fault.
ZEL_PLATFORM_API std::optional<Tree> ParseTree(std::string_view text, ParseError& error);
ZEL_PLATFORM_API std::string SerializeTree(const Tree& tree);

// A node's instance ID the way IDs are compared: ASCII letters folded.
ZEL_PLATFORM_API bool SameDeviceId(std::u16string_view a, std::u16string_view b);
// Plain IDs only: 1..kMaxDeviceIdChars printable characters, no blank, no ','.
ZEL_PLATFORM_API bool ValidDeviceId(std::u16string_view id, bool allowBackslash);

}  // namespace zel::devtree
