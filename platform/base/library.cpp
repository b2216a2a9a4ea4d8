#include "platform/base/library.h"

#include <dlfcn.h>

#include <string>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"

namespace zel {
namespace {

std::string& LoadErrorText() {
  thread_local std::string text;
  return text;
}

}  // namespace

std::optional<Library> Library::Load(std::u16string_view path) {
  const std::string file = WideToPath(path).string();
  // A bare name would make the loader search its own paths; the caller means this file.
  void* handle = file.find('/') == std::string::npos ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Kept, not printed: a program that finds a module missing says so in
    // its own words, or not at all.
    const char* why = dlerror();
    LoadErrorText() = why ? why : "not a full path: " + file;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::nullopt;
  }
  return Library(handle);
}

std::string Library::LastLoadError() { return LoadErrorText(); }

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (m_handle) dlclose(m_handle);
    m_handle = other.m_handle;
    other.m_handle = nullptr;
  }
  return *this;
}

Library::~Library() {
  if (m_handle) dlclose(m_handle);
}

void* Library::Export(const char* name) const {
  void* symbol = m_handle ? dlsym(m_handle, name) : nullptr;
  if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
  return symbol;
}

}  // namespace zel
