// A tiny in-process server: one class that counts, one whose creation fails,
// and self-registration in the registry and the filter mapper.
#include "platform/base/lasterror.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/com/server/comserver.h"
#include "platform/com/tests/test_interface.h"

namespace {

class CTestCounter final : public zel::CUnknown, public ITestCounter {
 public:
  explicit CTestCounter(IUnknown* outer) : CUnknown(outer) {}
  ZEL_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_ITestCounter) return zel::GetInterface(static_cast<ITestCounter*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  int Increment() override { return ++m_value; }
  int Value() override { return m_value; }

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
const zel::FilterSetup kCounterSetup = {&CLSID_TestCounter, u"Test Counter", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

const zel::FactoryTemplate kFactoryTemplates[] = {
    {u"Test Counter", &CLSID_TestCounter, &CTestCounter::Create, nullptr, &kCounterSetup},
    {u"Test Failing", &CLSID_TestFailing, &CreateFailing, nullptr, nullptr},
};
const int kFactoryTemplateCount = 2;

extern "C" ZEL_EXPORT HRESULT DllRegisterServer() {
  const std::u16string path = zel::ThisModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  for (const auto& entry : kFactoryTemplates) {
    const std::u16string key = u"CLSID\\" + zel::GuidToString(*entry.clsid);
    LONG r = zel::Registry::SetValue(zel::Hive::ClassesRoot, key, u"", std::u16string(entry.name));
    if (r == ERROR_SUCCESS) r = zel::Registry::SetValue(zel::Hive::ClassesRoot, key + u"\\InprocServer32", u"", path);
    if (r == ERROR_SUCCESS)
      r = zel::Registry::SetValue(zel::Hive::ClassesRoot, key + u"\\InprocServer32", u"ThreadingModel", std::u16string(u"Both"));
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
  }
  zel::ComPtr<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.GetVoidAddressOf());
  if (FAILED(hr)) return hr;
  for (const auto& entry : kFactoryTemplates) {
    if (!entry.setup) continue;
    hr = mapper->UnregisterFilter(nullptr, nullptr, *entry.clsid);
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return hr;
    const REGFILTER2 info = {1, entry.setup->merit, entry.setup->pinCount, entry.setup->pins};
    hr = mapper->RegisterFilter(*entry.clsid, entry.name, nullptr, nullptr, nullptr, &info);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
