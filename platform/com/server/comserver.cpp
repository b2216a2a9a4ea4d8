/*
 * Puts one table, kFactoryTemplates, to two uses. DllGetClassObject looks a class up in it and
 * hands out a ClassFactory that creates the object, while RegisterModuleServers walks it to write
 * or remove class keys and filter registrations. ModuleLockCount ties object lifetime to the
 * module: factories and server locks raise it, and DllCanUnloadNow agrees to unload only at zero.
 * A static object runs the entries' initialisation routines around all this.
 */
#include "platform/com/server/comserver.h"

#include <new>

#include "platform/base/guid.h"
#include "platform/base/lasterror.h"
#include "platform/com/classfactory.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"

namespace {

// One class factory per request; it keeps the module loaded while it lives.
class ClassFactory final : public zel::ClassFactoryBase {
 public:
  // Keeping a reference to the entry is enough, since the table lives as long as the module that
  // this count holds loaded.
  explicit ClassFactory(const zel::FactoryTemplate& entry) : m_entry(entry) { zel::ModuleLockCount().fetch_add(1); }
  ~ClassFactory() override { zel::ModuleLockCount().fetch_sub(1); }

  // Locks share the counter with live factories, so each TRUE call needs exactly one matching
  // FALSE call.
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      zel::ModuleLockCount().fetch_add(1);
    else
      zel::ModuleLockCount().fetch_sub(1);
    return S_OK;
  }

 private:
  // The temporary reference keeps the object alive during the query. On success the caller's
  // reference remains after the release; when the interface is missing, the release drops the last
  // one.
  HRESULT Create(IUnknown* outer, REFIID iid, void** object) override {
    HRESULT hr = S_OK;
    zel::CUnknown* created = m_entry.create(outer, &hr);
    // A creator that returns null without storing a failure code is reported as out of memory.
    if (!created) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return hr;
  }

  const zel::FactoryTemplate& m_entry;
};

// Each entry's initialisation routine, on load and unload of the module.
struct ModuleInit {
  ModuleInit() { Run(TRUE); }
  ~ModuleInit() { Run(FALSE); }
  static void Run(BOOL loading) {
    for (int i = 0; i < kFactoryTemplateCount; ++i)
      if (kFactoryTemplates[i].init) kFactoryTemplates[i].init(loading, kFactoryTemplates[i].clsid);
  }
} g_moduleInit;

}  // namespace

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Checked before the table search, so an unsupported interface gives E_NOINTERFACE even for an
  // unknown class.
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < kFactoryTemplateCount; ++i) {
    if (*kFactoryTemplates[i].clsid != clsid) continue;
    auto* factory = new (std::nothrow) ClassFactory(kFactoryTemplates[i]);
    if (!factory) return E_OUTOFMEMORY;
    return zel::GetInterface(factory, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE is also a success code, so callers have to compare with S_OK instead of using SUCCEEDED.
HRESULT DllCanUnloadNow() { return zel::ModuleLockCount().load() == 0 ? S_OK : S_FALSE; }

namespace zel {

namespace {

std::u16string ClassKey(const FactoryTemplate& entry) { return u"CLSID\\" + GuidToString(*entry.clsid); }

// Stops at the first registry error; what was written for earlier entries stays.
HRESULT WriteClassKeys(const std::u16string& modulePath) {
  for (int i = 0; i < kFactoryTemplateCount; ++i) {
    const FactoryTemplate& entry = kFactoryTemplates[i];
    const std::u16string key = ClassKey(entry);
    std::u16string server = key;
    server += u"\\InprocServer32";
    LONG r = Registry::SetValue(Hive::ClassesRoot, key, u"", std::u16string(entry.name));
    if (r == ERROR_SUCCESS) r = Registry::SetValue(Hive::ClassesRoot, server, u"", modulePath);
    if (r == ERROR_SUCCESS) r = Registry::SetValue(Hive::ClassesRoot, server, u"ThreadingModel", std::u16string(u"Both"));
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
  }
  return S_OK;
}

HRESULT RemoveClassKeys() {
  for (int i = 0; i < kFactoryTemplateCount; ++i) {
    const LONG r = Registry::DeleteTree(Hive::ClassesRoot, ClassKey(kFactoryTemplates[i]));
    // A class key that is already gone counts as removed, so unregistering can be repeated.
    if (r != ERROR_SUCCESS && r != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
      return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
  }
  return S_OK;
}

// The filters' half, through the mapper; unregisters first in both cases.
HRESULT MapFilters(bool registering) {
  const HRESULT init = CoInitialize(nullptr);
  HRESULT hr;
  {
    // The inner block releases the mapper before CoFreeUnusedLibraries and CoUninitialize run.
    ComPtr<IFilterMapper2> mapper;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          mapper.GetVoidAddressOf());
    for (int i = 0; SUCCEEDED(hr) && i < kFactoryTemplateCount; ++i) {
      const FactoryTemplate& entry = kFactoryTemplates[i];
      if (!entry.setup) continue;
      hr = mapper->UnregisterFilter(nullptr, nullptr, *entry.clsid);
      // Nothing to unregister is the normal case on a first registration. Any other failure skips
      // RegisterFilter and ends the loop.
      if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
      if (FAILED(hr) || !registering) continue;
      const REGFILTER2 info = {1, entry.setup->merit, entry.setup->pinCount, entry.setup->pins};
      hr = mapper->RegisterFilter(*entry.clsid, entry.setup->name, nullptr, nullptr, nullptr, &info);
    }
  }
  CoFreeUnusedLibraries();
  // S_FALSE from CoInitialize passes this test too and needs its matching CoUninitialize; a failed
  // call must not be matched.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

}  // namespace

HRESULT RegisterModuleServers(bool registering) {
  if (registering) {
    const std::u16string path = ThisModulePath();
    if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
    const HRESULT hr = WriteClassKeys(path);
    if (FAILED(hr)) return hr;
    return MapFilters(true);
  }
  const HRESULT hr = MapFilters(false);
  return FAILED(hr) ? hr : RemoveClassKeys();
}

}  // namespace zel
