// Where the device enumerator's monikers come from: providers that list the
// devices of a category (the virtual devices of the platform root, cameras
// and microphones of this machine, installed compressors). A provider is
// asked each time a category is enumerated, so devices that come and go show
// at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/media/devices.h"

namespace zel::media {

struct DeviceEntry {
  GUID category{};
  std::u16string friendlyName;
  std::u16string devicePath;   // empty when the device has none (compressors)
  std::u16string displayName;  // "@device:pnp:<path>" or "@device:cm:{category}\<name>"
  // Makes the device's filter (IID_IBaseFilter) or another interface of it.
  std::function<HRESULT(REFIID iid, void** object)> bind;
};

using DeviceProvider = std::function<std::vector<DeviceEntry>(REFGUID category)>;

// Adds a provider; the devices of all providers are listed in the order the
// providers were added.
ZEL_PLATFORM_API void RegisterDeviceProvider(DeviceProvider provider);

// The devices of a category now.
ZEL_PLATFORM_API std::vector<DeviceEntry> ListDevices(REFGUID category);

// A moniker for one device (with a reference).
ZEL_PLATFORM_API HRESULT CreateDeviceMoniker(DeviceEntry entry, IMoniker** moniker);

}  // namespace zel::media
