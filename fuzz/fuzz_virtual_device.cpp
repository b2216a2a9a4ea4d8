// A virtual device file of any content: the parser answers a device or an
// error, never both and never neither, and what it accepts keeps to the
// limits the list promises its users.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/devices/virtualdevices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zel::media::VirtualDeviceResult r = zel::media::ParseVirtualDevice(text, "fuzz0");
  if (r.ok() == !r.error.empty()) __builtin_trap();
  if (!r.ok()) return 0;
  const zel::media::VirtualDevice& d = *r.device;
  if (d.friendlyName.empty() || d.devicePath.empty() || d.fps < 1 || d.fps > 1000) __builtin_trap();
  if (d.kind == zel::media::VirtualDeviceKind::Camera) {
    if (d.sizes.empty() || d.product.size() != 4) __builtin_trap();
    if (d.picture != 0 && (d.picture < 3 || d.picture > 36 || d.picture == 10)) __builtin_trap();
    for (const auto& s : d.sizes)
      if (s.width < 16 || s.width > 4096 || s.width % 2 != 0 || s.height < 16 || s.height > 4096) __builtin_trap();
  }
  return 0;
}
