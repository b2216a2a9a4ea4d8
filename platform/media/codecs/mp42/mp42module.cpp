// The compressor module: installed into the system folder by "mpeg4acm.inf",
// which names it for fourcc MP42 among the system's video compressors. It is
// no self-registering server: the INF is what makes it known.
#include "platform/media/codecs/mp42/mp42compressor.h"
#include "platform/com/server/comserver.h"

const zel::FactoryTemplate kFactoryTemplates[] = {
    {u"MPEG-4 Video Codec V2", &zel::mp42::kCompressorClass, &zel::mp42::CreateCompressor, nullptr, nullptr},
};
const int kFactoryTemplateCount = 1;
