// The per-frame pool: every buffer of a frame is taken from one of the state's
// 100 slots and all of them go back together when the call ends, so a frame
// that fails half-way leaves nothing behind.
#include <cstring>

#include "kernel/decoder/internal/decoderstate.h"
#include "platform/kernel/pool.h"

namespace zel::decoder {

namespace {
constexpr ULONG kFrameTag = PoolTag("Wdm ");
}

void* AllocateFrameBlock(DecoderState& s, std::size_t n) {
  for (void*& slot : s.slots) {
    if (slot) continue;
    void* raw = ExAllocatePoolWithTag(NonPagedPool, n + 8, kFrameTag);
    if (!raw) return nullptr;
    std::memset(raw, 0, n + 8);
    slot = raw;
    const auto at = (reinterpret_cast<std::uintptr_t>(raw) + 7) & ~std::uintptr_t{7};
    return reinterpret_cast<void*>(at);
  }
  return nullptr;
}

void ReleaseFrameBlocks(DecoderState& s) {
  for (void*& slot : s.slots) {
    if (!slot) continue;
    ExFreePool(slot);
    slot = nullptr;
  }
}

}  // namespace zel::decoder
