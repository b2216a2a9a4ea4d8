// The filters the platform provides as built-in classes: the smart tee, the
// sample grabber, the video and null renderers, and the YUY2 to RGB24
// converter that intelligent connection may insert.
#pragma once

#include "platform/base/types.h"

namespace zel::media {

// Registers the platform's filters for object creation and the converter for
// intelligent connection. The media library calls it when it is loaded; later
// calls do nothing.
ZEL_PLATFORM_API void RegisterPlatformFilters();

}  // namespace zel::media
