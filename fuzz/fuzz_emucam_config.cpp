// The emulated camera's config file, which a test writes while a program
// runs. Parsing must stay in bounds and every device it keeps must hold
// values the emulator can use (a frame period it can divide by, errno values
// it knows, an absolute path).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "platform/testsupport/emucam/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zel::emucam::Config config = zel::emucam::ParseConfig(text);
  std::set<std::string_view> paths;
  for (const zel::emucam::DeviceConfig& device : config.devices) {
    if (device.path.empty() || device.path.front() != '/') __builtin_trap();
    if (!paths.insert(device.path).second) __builtin_trap();
    if (!(device.fps_scale >= 0.01 && device.fps_scale <= 100)) __builtin_trap();
    if (device.open_error != 0 && device.open_error != EBUSY && device.open_error != EACCES) __builtin_trap();
    if (device.streamon_error != 0 && device.streamon_error != EBUSY) __builtin_trap();
    if (zel::emucam::FindDevice(config, device.path) != &device) __builtin_trap();
  }
  if (config.errors.size() > size) __builtin_trap();
  return 0;
}
