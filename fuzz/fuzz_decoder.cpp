// Camera frames as they may arrive from a device no one here controls:
// DecodeDll with the dstSize the frame header asks for must neither crash nor
// read or write out of bounds, and must leave no frame block behind, on any
// tier of vector paths.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/streamdecoder.h"
#include "platform/base/cpu.h"
#include "platform/kernel/pool.h"

namespace {

// Decoding time grows with the picture, not the input: keep pictures small
// enough that the fuzzer explores rather than waits.
constexpr std::size_t kMaxPixels = 256 * 256;

// Each input runs on one tier of vector paths, picked from a checksum of its
// bytes (so that a reproduced input runs where it failed, and mutations walk
// every tier); the plain tier is among them.
void UseTierOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + data[i];
  constexpr std::size_t kCount = std::size(zel::cpu::kTiers);
  zel::cpu::SetMask(zel::cpu::kTiers[sum % kCount].mask);
}

zel::decoder::DecoderState& Probe() {
  static auto* state = new zel::decoder::DecoderState();
  return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loaded = DllInitialize(u"") == STATUS_SUCCESS;
  if (!loaded || size > (1u << 20)) return 0;
  // The frame's size, read the way DecodeDll reads it.
  auto& probe = Probe();
  std::size_t width = 0, height = 0;
  if (zel::decoder::StartFrame(probe, data, static_cast<std::uint32_t>(size)) == 0) {
    width = static_cast<std::size_t>(probe.width);
    height = static_cast<std::size_t>(probe.height);
  }
  zel::decoder::ReleaseFrameBlocks(probe);
  if (width * height > kMaxPixels) return 0;
  UseTierOf(data, size);
  // One input in sixteen is also offered a wrong size, which must write nothing.
  const bool wrongSize = size % 16 == 0;
  std::vector<std::uint8_t> dst(width * 2 * height + (wrongSize ? 2 : 0), 0x5A);
  const ULONG n = DecodeDll(data, dst.data(), static_cast<ULONG>(size), static_cast<ULONG>(dst.size()));
  if (n != 0 && n != dst.size()) __builtin_trap();
  if (wrongSize) {
    if (n != 0) __builtin_trap();
    for (std::uint8_t b : dst)
      if (b != 0x5A) __builtin_trap();
  }
  if (zel::pool::Usage(PoolTag("Wdm ")).liveBlocks != 0) __builtin_trap();
  return 0;
}
