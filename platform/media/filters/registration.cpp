/*
 * Ties filter class ids to their create functions, once per process. The constant at the end
 * triggers this during static initialisation; explicit calls pass through the same once-flag.
 */
#include <mutex>

#include "platform/com/cocreate.h"
#include "platform/media/capture.h"
#include "platform/media/graph/converters.h"
#include "platform/media/filters/internal/create.h"
#include "platform/media/filters/platformfilters.h"
#include "platform/media/samplegrabber.h"

namespace zel::media {

void RegisterPlatformFilters() {
  static std::once_flag once;
  // A concurrent caller waits here until the running registration ends, so it does not return to a
  // half-filled table.
  std::call_once(once, [] {
    RegisterBuiltinClass(CLSID_SmartTee, filters::CreateSmartTee);
    RegisterBuiltinClass(CLSID_SampleGrabber, filters::CreateSampleGrabber);
    RegisterBuiltinClass(CLSID_VideoRenderer, filters::CreateVideoRenderer);
    RegisterBuiltinClass(CLSID_NullRenderer, filters::CreateNullRenderer);
    RegisterBuiltinClass(CLSID_Yuy2ToRgb24, filters::CreateYuy2ToRgb24);
    RegisterBuiltinClass(CLSID_AviDest, filters::CreateAviMux);
    RegisterBuiltinClass(CLSID_FileWriter, filters::CreateFileWriter);
    // Uses the class id registered above, so connection can create the converter by it.
    RegisterConverter(CLSID_Yuy2ToRgb24, u"YUY2 to RGB24 Converter");
  });
}

namespace {

// The filters exist as soon as the media library is loaded, whoever asks for
// them first.
[[maybe_unused]] const bool kRegistered = (RegisterPlatformFilters(), true);

}  // namespace
}  // namespace zel::media
