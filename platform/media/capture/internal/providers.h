// The device providers this library has, each listing its devices of a
// category; the device enumerator asks them in the order it names them.
#pragma once

#include <vector>

#include "platform/media/deviceregistry.h"

namespace zel::media {

// The virtual cameras and microphones of the platform root.
std::vector<DeviceEntry> VirtualDevicesOf(REFGUID category);
// The microphones ALSA has.
std::vector<DeviceEntry> AlsaDevicesOf(REFGUID category);
// The video compressors installed.
std::vector<DeviceEntry> InstalledCompressors(REFGUID category);

namespace v4l2 {
// The V4L2 cameras of this machine.
std::vector<DeviceEntry> CamerasOf(REFGUID category);
}  // namespace v4l2

}  // namespace zel::media
