// Resources embedded in a program or library, found by name and type.
//
// A module's resources are linked into it at build time (the build's
// zel_embed_resources) and register themselves when the module loads. A name
// or type is an integer identifier or a text; texts compare ignoring A-Z case,
// and "#312" is the integer 312, as resource scripts write them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/types.h"

namespace zel {

// A loaded module, identified by its load address.
using ModuleHandle = const void*;

// The module of the running program.
ZEL_PLATFORM_API ModuleHandle MainProgramModule();
// The module that holds `address`; null when none does.
ZEL_PLATFORM_API ModuleHandle ModuleOf(const void* address);

class ZEL_PLATFORM_API ResourceId {
 public:
  ResourceId(int id) : m_value(id) {}
  ResourceId(const char16_t* name);
  ResourceId(std::u16string_view name);

  bool Matches(std::u16string_view entryName) const;

 private:
  std::variant<int, std::u16string> m_value;
};

// One embedded resource, as the build generates it.
struct ResourceEntry {
  const char16_t* name;
  const char16_t* type;
  const unsigned char* begin;
  const unsigned char* end;
};

// Registers a module's resource table for as long as the module is loaded.
class ZEL_PLATFORM_API ResourceTableRegistration {
 public:
  ResourceTableRegistration(const ResourceEntry* entries, std::size_t count);
  ~ResourceTableRegistration();
  ResourceTableRegistration(const ResourceTableRegistration&) = delete;
  ResourceTableRegistration& operator=(const ResourceTableRegistration&) = delete;

 private:
  const ResourceEntry* m_entries;
};

// The bytes of resource `name` of type `type` in `module`. Not found: an empty
// span with last error ERROR_RESOURCE_TYPE_NOT_FOUND or
// ERROR_RESOURCE_NAME_NOT_FOUND (ERROR_RESOURCE_DATA_NOT_FOUND when the module
// has no resources at all).
ZEL_PLATFORM_API std::span<const std::byte> FindResourceData(ModuleHandle module, const ResourceId& name,
                                                             const ResourceId& type);

}  // namespace zel
