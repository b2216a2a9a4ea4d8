// Filters the graph may put between two pins that do not connect directly.
//
// The platform's own converters are not in the filter mapper (they would show
// up as user-installable filters); they register here instead, and
// intelligent connection tries them before the mapper's filters.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace zel::media {

struct Converter {
  CLSID clsid;
  std::u16string name;  // the name the filter gets in the graph
};

// Adds a converter, created by CoCreateInstance; registering a class again
// only renames it. Safe from any thread.
ZEL_PLATFORM_API void RegisterConverter(REFCLSID clsid, const char16_t* name);
// The converters in registration order.
ZEL_PLATFORM_API std::vector<Converter> RegisteredConverters();

}  // namespace zel::media
