/*
 * Keeps one list of registered resource tables and searches it by module, type and name. A
 * registration derives its module from the address of its entries, and a lookup finds the table
 * when given that same handle. The list stores pointers, not copies, so the entries must outlive
 * their registration. One mutex covers adding, removing and searching.
 */
#include "platform/base/resources.h"

#include <dlfcn.h>
#include <sys/auxv.h>

#include <mutex>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"

namespace zel {
namespace {

struct Table {
  ModuleHandle module;
  const ResourceEntry* entries;
  std::size_t count;
};

// Built on first use, as is the list, so registrations that run during static initialisation find
// both ready whatever the order.
std::mutex& TablesLock() {
  static std::mutex m;
  return m;
}
std::vector<Table>& Tables() {
  static std::vector<Table> tables;
  return tables;
}

bool IsNumber(std::u16string_view s) {
  // Nine digits at most keep the value inside an int: 999999999 fits, while some ten-digit numbers
  // would not.
  if (s.empty() || s.size() > 9) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

}  // namespace

ModuleHandle ModuleOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

ModuleHandle MainProgramModule() {
  // The program headers of the executable lie inside its first mapping.
  static const ModuleHandle main = ModuleOf(reinterpret_cast<const void*>(getauxval(AT_PHDR)));
  return main;
}

ResourceId::ResourceId(const char16_t* name) : ResourceId(std::u16string_view(name ? name : u"")) {}

ResourceId::ResourceId(std::u16string_view name) {
  if (name.size() > 1 && name[0] == u'#' && IsNumber(name.substr(1)))
    m_value = WToI(name.substr(1));
  else
    m_value = std::u16string(name);
}

// Integers match only numeric entry names, and texts only the others, so the two kinds never meet.
bool ResourceId::Matches(std::u16string_view entryName) const {
  if (const int* id = std::get_if<int>(&m_value)) return IsNumber(entryName) && WToI(entryName) == *id;
  return !IsNumber(entryName) && EqualsIgnoreAsciiCase(std::get<std::u16string>(m_value), entryName);
}

ResourceTableRegistration::ResourceTableRegistration(const ResourceEntry* entries, std::size_t count)
    : m_entries(entries) {
  std::lock_guard lock(TablesLock());
  Tables().push_back({ModuleOf(entries), entries, count});
}

ResourceTableRegistration::~ResourceTableRegistration() {
  std::lock_guard lock(TablesLock());
  auto& tables = Tables();
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    if (it->entries == m_entries) {
      tables.erase(it);
      break;
    }
  }
}

std::span<const std::byte> FindResourceData(ModuleHandle module, const ResourceId& name, const ResourceId& type) {
  std::lock_guard lock(TablesLock());
  // These record how far the search got across all of the module's tables, so the error names the
  // first level that failed.
  bool moduleSeen = false, typeSeen = false;
  for (const Table& t : Tables()) {
    if (t.module != module) continue;
    moduleSeen = true;
    for (std::size_t i = 0; i < t.count; ++i) {
      const ResourceEntry& e = t.entries[i];
      if (!type.Matches(e.type)) continue;
      typeSeen = true;
      // The first match in registration order wins over later duplicates.
      if (name.Matches(e.name))
        return {reinterpret_cast<const std::byte*>(e.begin), static_cast<std::size_t>(e.end - e.begin)};
    }
  }
  SetLastError(!moduleSeen ? ERROR_RESOURCE_DATA_NOT_FOUND
               : !typeSeen ? ERROR_RESOURCE_TYPE_NOT_FOUND
                           : ERROR_RESOURCE_NAME_NOT_FOUND);
  return {};
}

}  // namespace zel
