// Object creation by class identifier, and the task allocator.
//
// A class is found in the registry under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default value: the server
// module's path); the module is loaded once and asked for its class factory
// through its DllGetClassObject export. Classes the platform itself provides
// (the filter mapper, ...) are built in and need no registration.
#pragma once

#include <new>

#include <cstddef>

#include "platform/com/unknown.h"

// Per-thread initialisation: S_OK the first time on a thread, S_FALSE after.
ZEL_PLATFORM_API HRESULT CoInitialize(void* reserved);
ZEL_PLATFORM_API void CoUninitialize();

// REGDB_E_CLASSNOTREG for an unregistered class;
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when the server cannot be loaded;
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when it has no DllGetClassObject;
// otherwise what the server's factory answers.
ZEL_PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** object);
ZEL_PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// Unloads the loaded servers whose DllCanUnloadNow answers S_OK.
ZEL_PLATFORM_API void CoFreeUnusedLibraries();

ZEL_PLATFORM_API void* CoTaskMemAlloc(std::size_t bytes);
ZEL_PLATFORM_API void CoTaskMemFree(void* block);

// The exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();

namespace zel {

// A class the platform provides itself: `factory` creates one object.
using BuiltinCreateFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);
ZEL_PLATFORM_API void RegisterBuiltinClass(REFCLSID clsid, BuiltinCreateFn create);

// The create function of a built-in class `T` (a non-delegating object with a
// default constructor) that cannot be aggregated.
template <typename T>
HRESULT CreateBuiltinObject(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* created = new (std::nothrow) T();
  if (!created) return E_OUTOFMEMORY;
  created->NonDelegatingAddRef();
  const HRESULT hr = created->NonDelegatingQueryInterface(iid, object);
  created->NonDelegatingRelease();
  return hr;
}

// Servers loaded now (for tests of unloading).
ZEL_PLATFORM_API std::size_t LoadedServerCount();

}  // namespace zel
