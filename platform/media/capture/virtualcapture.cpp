// The provider that lists the virtual devices for the device enumerator:
// the cameras the device tree has plugged in (the virtual devices alone
// when the tree cannot be read) and the virtual microphones.
#include <optional>
#include <utility>
#include <vector>

#include "platform/media/capture.h"
#include "platform/media/capture/internal/providers.h"
#include "platform/media/capture/internal/virtualcapture.h"
#include "platform/media/deviceregistry.h"
#include "platform/devices/virtualdevices.h"

namespace zel::media {

std::vector<DeviceEntry> VirtualDevicesOf(REFGUID category) {
  const bool video = category == CLSID_VideoInputDeviceCategory;
  const bool audio = category == CLSID_AudioInputDeviceCategory;
  std::vector<DeviceEntry> entries;
  if (!video && !audio) return entries;
  auto cameras = video ? capture::TreeCameras() : std::nullopt;
  const std::vector<VirtualDevice> devices = cameras ? std::move(*cameras) : ListVirtualDevices();
  for (const VirtualDevice& device : devices) {
    if ((device.kind == VirtualDeviceKind::Camera) != video) continue;
    DeviceEntry e;
    e.category = category;
    e.friendlyName = device.friendlyName;
    e.devicePath = device.devicePath;
    e.displayName = u"@device:pnp:" + device.devicePath;
    if (video)
      e.bind = [device](REFIID iid, void** object) { return capture::BindVirtualCamera(device, iid, object); };
    else
      e.bind = [device](REFIID iid, void** object) { return capture::BindVirtualMicrophone(device, iid, object); };
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace zel::media
