// The overlay filter module: its class-factory table, the filter's
// registration data and the self-registration exports.
#include "filters/common/inplacefilter.h"
#include "filters/overlay/zeloverlayfilter.h"
#include "filters/overlay/zeloverlayprop.h"
#include "platform/com/server/comserver.h"

namespace {

// MERIT_DO_NOT_USE keeps DirectShow's automatic graph building from choosing this filter, so an
// application has to add it by CLSID.
const zel::FilterSetup kFilterSetup = {&CLSID_ZelOverlayFilter, u"Zel Overlay Filter", MERIT_DO_NOT_USE, 2,
                                        zel::filters::kInPlacePins};

}  // namespace

// The page needs its own row because GetPages hands out only its CLSID; just the filter carries
// setup data.
const zel::FactoryTemplate kFactoryTemplates[] = {
    {u"Zel Overlay Filter", &CLSID_ZelOverlayFilter, &CZelOverlayFilter::CreateInstance, nullptr, &kFilterSetup},
    {u"Zel Overlay Property Page", &CLSID_ZelOverlayPropertyPage, &CZelOverlayProp::CreateInstance, nullptr, nullptr},
};
// Must equal the number of rows above; change both together.
const int kFactoryTemplateCount = 2;

extern "C" ZEL_EXPORT HRESULT DllRegisterServer() { return zel::RegisterModuleServers(true); }
extern "C" ZEL_EXPORT HRESULT DllUnregisterServer() { return zel::RegisterModuleServers(false); }
