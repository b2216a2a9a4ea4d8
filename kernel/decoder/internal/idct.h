#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace zel::decoder {

// One block of coefficients (natural order) to 8x8 samples, row by row.
void TransformBlockSse2(const std::int16_t* block, BYTE* out);
// Two blocks at once; only call where the processor has AVX2.
void TransformPairAvx2(const std::int16_t* a, const std::int16_t* b, BYTE* outA, BYTE* outB);

}  // namespace zel::decoder
