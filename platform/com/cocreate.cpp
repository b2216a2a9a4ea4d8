/*
 * Turns a class identifier into an object. CoCreateInstance gets a class factory from
 * CoGetClassObject and has it create the object; CoGetClassObject looks first among the built-in
 * classes and then for a module path in the registry, loading that module on first use. Built-in
 * classes and loaded servers are kept in one process-wide state, each table under its own lock.
 */
#include "platform/com/cocreate.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/wtext.h"
#include "platform/com/classfactory.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"

namespace {

struct LoadedServer {
  void* handle;
  DllGetClassObjectFn getClassObject;
  DllCanUnloadNowFn canUnloadNow;
};

struct ComState {
  std::mutex lock;
  std::map<std::string, LoadedServer> servers;  // by module path
  // A lock of their own: a server loading under `lock` may bring libraries
  // that register built-in classes as they load.
  std::mutex builtinLock;
  std::unordered_map<GUID, zel::BuiltinCreateFn> builtins;
};

// Built on the first call, so a static constructor in another file can register its class before
// main, whatever the order in which files are initialised.
ComState& State() {
  static ComState* state = new ComState;  // servers stay loaded until exit, as on the original system
  return *state;
}

// CoInitialize calls on this thread not yet matched by CoUninitialize; only the choice of S_OK or
// S_FALSE depends on it.
thread_local int t_initCount = 0;

// The class factory of a built-in class.
class BuiltinFactory final : public zel::ClassFactoryBase {
 public:
  explicit BuiltinFactory(zel::BuiltinCreateFn create) : m_create(create) {}

 private:
  HRESULT Create(IUnknown* outer, REFIID iid, void** object) override { return m_create(outer, iid, object); }

  zel::BuiltinCreateFn m_create;
};

}  // namespace

HRESULT CoInitialize(void*) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;

  ComState& s = State();
  {
    std::lock_guard guard(s.builtinLock);
    if (auto it = s.builtins.find(clsid); it != s.builtins.end()) {
      auto* factory = new BuiltinFactory(it->second);
      // The factory starts with no references: this one makes it 1, a successful query 2, and
      // Release leaves the caller's 1. When the query fails, Release brings it to 0 and frees the
      // factory.
      factory->AddRef();
      const HRESULT hr = factory->QueryInterface(iid, object);
      factory->Release();
      return hr;
    }
  }

  const std::u16string key = u"CLSID\\" + zel::GuidToString(clsid) + u"\\InprocServer32";
  const std::u16string path = zel::Registry::QueryString(zel::Hive::ClassesRoot, key);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  const std::string modulePath = zel::Utf16ToUtf8(path);

  DllGetClassObjectFn getClassObject = nullptr;
  {
    // Held over the search, the load and the insertion, so two threads asking for the same path
    // load it once.
    std::lock_guard guard(s.lock);
    auto it = s.servers.find(modulePath);
    if (it == s.servers.end()) {
      void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
      auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
      // DllCanUnloadNow may be missing, in which case CoFreeUnusedLibraries keeps the server;
      // without DllGetClassObject the module is of no use and nothing is recorded.
      if (!get) {
        dlclose(handle);
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
      }
      it = s.servers.emplace(modulePath, LoadedServer{handle, get, canUnload}).first;
    }
    getClassObject = it->second.getClassObject;
  }
  return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  zel::ComPtr<IClassFactory> factory;
  const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.GetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(outer, iid, object);
}

void CoFreeUnusedLibraries() {
  ComState& s = State();
  std::lock_guard guard(s.lock);
  for (auto it = s.servers.begin(); it != s.servers.end();) {
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      dlclose(it->second.handle);
      it = s.servers.erase(it);
    } else {
      ++it;
    }
  }
}

// Asking for 0 bytes gets a block of 1, so null means only that the allocation failed.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

namespace zel {

void RegisterBuiltinClass(REFCLSID clsid, BuiltinCreateFn create) {
  ComState& s = State();
  std::lock_guard guard(s.builtinLock);
  // A second registration of the same class replaces the first.
  s.builtins[clsid] = create;
}

std::size_t LoadedServerCount() {
  ComState& s = State();
  std::lock_guard guard(s.lock);
  return s.servers.size();
}

}  // namespace zel
