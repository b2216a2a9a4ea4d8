// A shared library loaded by path, and its exports found by name: what a
// program needs to call into a module it was not linked against.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel {

class ZEL_PLATFORM_API Library {
 public:
  // Loads the module at `path` (a full path). Empty when it cannot be loaded:
  // last error ERROR_MOD_NOT_FOUND, the loader's reason in LastLoadError;
  // nothing is printed.
  static std::optional<Library> Load(std::u16string_view path);
  // The loader's reason for this thread's last failed Load; empty before one.
  static std::string LastLoadError();

  Library(Library&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();  // unloads

  // The export `name`; null (last error ERROR_PROC_NOT_FOUND) when it has none.
  void* Export(const char* name) const;
  template <typename Fn>
  Fn Export(const char* name) const {
    return reinterpret_cast<Fn>(Export(name));
  }

 private:
  explicit Library(void* handle) : m_handle(handle) {}
  void* m_handle;
};

}  // namespace zel
