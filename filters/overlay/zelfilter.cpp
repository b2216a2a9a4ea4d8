// The overlay filter module: its class-factory table, the filter's
// registration data and the self-registration exports.
#include "filters/overlay/zeloverlayfilter.h"
#include "filters/overlay/zeloverlayprop.h"
#include "platform/com/server/comserver.h"

namespace {

// Any type on either pin: the filter is inserted by class, never picked by
// intelligent connection (merit "do not use").
const REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kAnyType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &kAnyType},
};
const zel::FilterSetup kFilterSetup = {&CLSID_ZelOverlayFilter, u"Zel Overlay Filter", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

const zel::FactoryTemplate kFactoryTemplates[] = {
    {u"Zel Overlay Filter", &CLSID_ZelOverlayFilter, &CZelOverlayFilter::CreateInstance, nullptr, &kFilterSetup},
    {u"Zel Overlay Property Page", &CLSID_ZelOverlayPropertyPage, &CZelOverlayProp::CreateInstance, nullptr, nullptr},
};
const int kFactoryTemplateCount = 2;

extern "C" ZEL_EXPORT HRESULT DllRegisterServer() { return zel::RegisterModuleServers(true); }
extern "C" ZEL_EXPORT HRESULT DllUnregisterServer() { return zel::RegisterModuleServers(false); }
