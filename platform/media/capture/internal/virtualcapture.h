// The virtual devices' capture filters, as the provider that lists them
// binds them.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/devices/virtualdevices.h"

namespace zel::media::capture {

// How often a streaming virtual device looks whether it is still plugged in.
inline constexpr auto kPresencePoll = std::chrono::milliseconds(200);

// The cameras the device tree has plugged in now; empty when it cannot be read.
std::optional<std::vector<VirtualDevice>> TreeCameras();

// A new virtual camera or microphone filter of `device`, as `iid`.
HRESULT BindVirtualCamera(const VirtualDevice& device, REFIID iid, void** object);
HRESULT BindVirtualMicrophone(const VirtualDevice& device, REFIID iid, void** object);

}  // namespace zel::media::capture
