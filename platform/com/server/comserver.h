// What an in-process server module is made of: its class-factory table and
// the standard exports over it.
//
// A server module defines kFactoryTemplates and kFactoryTemplateCount and links
// the zel::com_server object library, which supplies DllGetClassObject and
// DllCanUnloadNow. Both symbols are private to the module, so every server
// keeps its own table and its own count of live objects.
#pragma once

#include <string>

#include "platform/base/paths.h"
#include "platform/com/filtermapper.h"
#include "platform/com/unknownbase.h"

namespace zel {

// Creates one object; on failure answers null and stores the reason in *result.
using CreateInstanceFn = CUnknown* (*)(IUnknown* outer, HRESULT* result);
// Called with TRUE when the module loads and FALSE when it unloads.
using InitRoutineFn = void (*)(BOOL loading, const CLSID* clsid);

// Registration data of a media-graph filter.
struct FilterSetup {
  const CLSID* clsid;
  const char16_t* name;
  DWORD merit;
  UINT pinCount;
  const REGFILTERPINS* pins;
};

struct FactoryTemplate {
  const char16_t* name;
  const CLSID* clsid;
  CreateInstanceFn create;
  InitRoutineFn init;         // may be null
  const FilterSetup* setup;   // null for objects that are not filters
};

// Self-registration over the module's class-factory table. Registering
// writes HKEY_CLASSES_ROOT\CLSID\{clsid} (the entry's name), its
// InprocServer32 (the module's path, ThreadingModel "Both") for every entry,
// then each filter's setup through the filter mapper, unregistered first so
// a second registration replaces the first. Unregistering removes the filters
// from the mapper and then, when that succeeded, the class keys. What was
// never registered unregisters successfully.
__attribute__((visibility("hidden"))) HRESULT RegisterModuleServers(bool registering);

// Full path of the module this is compiled into.
__attribute__((visibility("hidden"))) inline std::u16string ThisModulePath() {
  return ModuleFileName(reinterpret_cast<const void*>(&ThisModulePath));
}

}  // namespace zel

// Defined by each server module.
extern __attribute__((visibility("hidden"))) const zel::FactoryTemplate kFactoryTemplates[];
extern __attribute__((visibility("hidden"))) const int kFactoryTemplateCount;

extern "C" {
ZEL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
ZEL_EXPORT HRESULT DllCanUnloadNow();
}
