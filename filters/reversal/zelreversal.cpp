// The reversal filter module: its class-factory table, the filter's
// registration data and the self-registration exports.
#include "filters/reversal/zelreversalfilter.h"
#include "filters/common/inplacefilter.h"
#include "platform/com/server/comserver.h"

namespace {

const zel::FilterSetup kFilterSetup = {&CLSID_ZelReversalFilter, u"Zel Reversal Filter", MERIT_DO_NOT_USE, 2,
                                        zel::filters::kInPlacePins};

}  // namespace

const zel::FactoryTemplate kFactoryTemplates[] = {
    {u"Zel Reversal Filter", &CLSID_ZelReversalFilter, &CZelOverlayFilter::CreateInstance, nullptr, &kFilterSetup},
};
const int kFactoryTemplateCount = 1;

extern "C" ZEL_EXPORT HRESULT DllRegisterServer() { return zel::RegisterModuleServers(true); }
extern "C" ZEL_EXPORT HRESULT DllUnregisterServer() { return zel::RegisterModuleServers(false); }
