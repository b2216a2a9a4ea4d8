// Storage files (saved graphs), which may come from anywhere.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>

#include "platform/media/graph/storagefile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  zel::media::StorageStreams streams;
  if (zel::media::ParseStorageImage(std::span<const BYTE>(data, size), streams)) {
    // A container that parses is exactly what writing its streams gives back.
    const auto written = zel::media::SerializeStorageImage(streams);
    if (written.size() != size || !std::equal(written.begin(), written.end(), data)) __builtin_trap();
  }
  return 0;
}
