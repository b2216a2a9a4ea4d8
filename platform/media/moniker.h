// A moniker: the name of a device or filter that can be bound to the object
// it names. Its naming and binding operations come with the device enumerator.
#pragma once

#include "platform/com/unknown.h"

inline constexpr IID IID_IMoniker = zel::MakeGuid("{0000000F-0000-0000-C000-000000000046}");

struct IMoniker : IUnknown {
  static constexpr const IID& kIid = IID_IMoniker;

 protected:
  ~IMoniker() = default;
};
