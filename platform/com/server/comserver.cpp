#include "platform/com/server/comserver.h"

#include <new>

namespace {

// One class factory per request; it keeps the module loaded while it lives.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(const zel::FactoryTemplate& entry) : m_entry(entry) { zel::ModuleLockCount().fetch_add(1); }
  ~ClassFactory() { zel::ModuleLockCount().fetch_sub(1); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) return zel::GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregated object can only be handed to its owner as its inner IUnknown.
    if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    zel::CUnknown* created = m_entry.create(outer, &hr);
    if (!created) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return hr;
  }

  HRESULT LockServer(BOOL lock) override {
    if (lock)
      zel::ModuleLockCount().fetch_add(1);
    else
      zel::ModuleLockCount().fetch_sub(1);
    return S_OK;
  }

 private:
  const zel::FactoryTemplate& m_entry;
  std::atomic<ULONG> m_refs{0};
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
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < kFactoryTemplateCount; ++i) {
    if (*kFactoryTemplates[i].clsid != clsid) continue;
    auto* factory = new (std::nothrow) ClassFactory(kFactoryTemplates[i]);
    if (!factory) return E_OUTOFMEMORY;
    return zel::GetInterface(factory, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow() { return zel::ModuleLockCount().load() == 0 ? S_OK : S_FALSE; }
