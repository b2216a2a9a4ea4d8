// udev property blocks, which a device broadcast registration reads from a
// socket: any bytes give an event with its action and subsystem, or none.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/media/internal/udevevent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2 * zel::media::kMaxUdevBlock) return 0;
  const auto event = zel::media::ParseUdevProperties(std::span(reinterpret_cast<const char*>(data), size));
  if (size > zel::media::kMaxUdevBlock && event) __builtin_trap();
  if (event && (event->action.empty() || event->subsystem.empty())) __builtin_trap();
  if (event && event->action.size() + event->subsystem.size() + event->devnode.size() > size + 5) __builtin_trap();
  if (event) zel::media::ConcernsCaptureDevices(*event);
  return 0;
}
