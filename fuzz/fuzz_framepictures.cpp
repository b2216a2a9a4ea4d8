// The compositor driven by arbitrary calls: a starting animation state, then
// (command, width) pairs. Each call gets a frame of exactly the size its
// width names (a small one for widths it must ignore), so any write outside
// the frame or read outside the pictures shows, on any tier of vector paths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "kernel/framepictures/internal/compositor.h"
#include "platform/base/cpu.h"

namespace {
// Each input runs on one tier of vector paths, picked from a checksum of its
// bytes (so that a reproduced input runs where it failed, and mutations walk
// every tier); the plain tier is among them.
void UseTierOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + data[i];
  constexpr std::size_t kCount = std::size(zel::cpu::kTiers);
  zel::cpu::SetMask(zel::cpu::kTiers[sum % kCount].mask);
}

std::uint32_t Take32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t v = 0;
  const std::size_t n = size < 4 ? size : 4;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  UseTierOf(data, size);
  zel::framepictures::AnimationState state;
  state.frame = static_cast<std::int32_t>(Take32(data, size));
  state.tick = static_cast<std::int32_t>(Take32(data, size) % 64);
  for (int call = 0; call < 8 && size > 0; ++call) {
    const unsigned command = Take32(data, size) % 48;
    const std::uint32_t w = Take32(data, size);
    const int width = w % 3 == 0 ? 640 : w % 3 == 1 ? 320 : static_cast<int>(w);
    const std::size_t bytes = width == 640 ? 640 * 480 * 2 : width == 320 ? 320 * 240 * 2 : 16;
    std::vector<std::uint8_t> frame(bytes, 0x10);
    zel::framepictures::Compose(state, command, frame.data(), width);
  }
  return 0;
}
