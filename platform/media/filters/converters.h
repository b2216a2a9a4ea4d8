// Filters that intelligent connection may put between two pins that do not
// take each other's types, in the order they were added.
#pragma once

#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/types.h"

namespace zel::media {

struct Converter {
  CLSID clsid;
  std::u16string name;
};

// Adds a converter class; a class added before keeps its place.
ZEL_PLATFORM_API void AddConverter(REFCLSID clsid, std::u16string name);
ZEL_PLATFORM_API std::vector<Converter> Converters();

}  // namespace zel::media
