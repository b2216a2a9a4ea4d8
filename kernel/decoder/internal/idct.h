// The inverse transform's kernels, one per instruction set; the plain one is
// the reference the others match byte for byte.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace zel::decoder {

// One block of coefficients (natural order) to 8x8 samples, row by row.
void TransformBlockPlain(const std::int16_t* block, BYTE* out);
// The same on SSE2; only call where zel::cpu::Has(kSse2).
void TransformBlockSse2(const std::int16_t* block, BYTE* out);
// Two blocks at once; only call where zel::cpu::Has(kAvx2).
void TransformPairAvx2(const std::int16_t* a, const std::int16_t* b, BYTE* outA, BYTE* outB);

}  // namespace zel::decoder
