#include "platform/com/server/comserver.h"

#include <new>

#include "platform/com/classfactory.h"

namespace {

// One class factory per request; it keeps the module loaded while it lives.
class ClassFactory final : public zel::ClassFactoryBase {
 public:
  explicit ClassFactory(const zel::FactoryTemplate& entry) : m_entry(entry) { zel::ModuleLockCount().fetch_add(1); }
  ~ClassFactory() override { zel::ModuleLockCount().fetch_sub(1); }

  HRESULT LockServer(BOOL lock) override {
    if (lock)
      zel::ModuleLockCount().fetch_add(1);
    else
      zel::ModuleLockCount().fetch_sub(1);
    return S_OK;
  }

 private:
  HRESULT Create(IUnknown* outer, REFIID iid, void** object) override {
    HRESULT hr = S_OK;
    zel::CUnknown* created = m_entry.create(outer, &hr);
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
