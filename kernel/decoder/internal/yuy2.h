// The YUY2 packing kernels, one per instruction set; the plain one is the
// reference the others match byte for byte.
#pragma once

#include "platform/base/types.h"

namespace zel::decoder {

// One line of `mcus` 4:2:2 MCUs into 32 bytes each. `mcu` points at the
// line's samples in the first MCU's left luma block; its right luma block and
// the two chroma blocks follow at 64, 128 and 192 bytes, the next MCU at 256.
void PackYuy2McusPlain(const BYTE* mcu, int mcus, BYTE* out);
// The same on SSE2; only call where zel::cpu::Has(kSse2).
void PackYuy2McusSse2(const BYTE* mcu, int mcus, BYTE* out);

}  // namespace zel::decoder
