// A tiny in-process server: one class that counts, one whose creation fails,
// and self-registration in the registry and the filter mapper.
#include "platform/com/server/comserver.h"
#include "platform/com/tests/test_interface.h"

namespace {

class CTestCounter final : public zel::CUnknown, public ITestCounter {
 public:
  explicit CTestCounter(IUnknown* outer) : CUnknown(outer) {}
  ZEL_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // The cast picks the ITestCounter base, whose vtable the client will call through.
    // GetInterface then adds the reference by way of that base's AddRef, which goes to the owner,
    // so an aggregated counter is kept alive by its outer object.
    if (iid == IID_ITestCounter) return zel::GetInterface(static_cast<ITestCounter*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  int Increment() override { return ++m_value; }
  int Value() override { return m_value; }

  // The new object starts with a reference count of zero, so the caller must query it to take the
  // first reference. The result argument is left untouched, since nothing here reports failure.
  static CUnknown* Create(IUnknown* outer, HRESULT*) { return new CTestCounter(outer); }

 private:
  int m_value = 0;
};

zel::CUnknown* CreateFailing(IUnknown*, HRESULT* result) {
  *result = E_OUTOFMEMORY;
  return nullptr;
}

const REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kAnyType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &kAnyType},
};
// The 2 is the length of kPins and has to change with it.
const zel::FilterSetup kCounterSetup = {&CLSID_TestCounter, u"Test Counter", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

const zel::FactoryTemplate kFactoryTemplates[] = {
    {u"Test Counter", &CLSID_TestCounter, &CTestCounter::Create, nullptr, &kCounterSetup},
    {u"Test Failing", &CLSID_TestFailing, &CreateFailing, nullptr, nullptr},
};
// Kept by hand: must equal the number of entries in kFactoryTemplates.
const int kFactoryTemplateCount = 2;

extern "C" ZEL_EXPORT HRESULT DllRegisterServer() { return zel::RegisterModuleServers(true); }
