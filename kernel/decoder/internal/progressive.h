#pragma once

#include "kernel/decoder/internal/decoderstate.h"

namespace zel::decoder {

// A DC and an AC store for every frame component, zero-filled; false when the
// pool cannot supply them.
bool AllocateCoefficientStores(DecoderState& s);
// Checks the scan just set up and entropy-decodes it into the stores; false
// when the frame fails.
bool DecodeProgressiveScan(DecoderState& s);
// Fills the row blocks of the next MCU row from the stores, dequantised;
// false when the frame fails.
bool LoadMcuRow(DecoderState& s);

// The loader's dequantisation of one block: out[k] = ac[k] * quant[k] kept
// as 16 bits, for all 64 positions; true when any ac[k] is non-zero. The
// plain kernel is the reference; the SSE2 one (only where
// zel::cpu::Has(kSse2)) matches it.
bool DequantiseBlockPlain(const std::int16_t* ac, const std::int16_t* quant, std::int16_t* out);
bool DequantiseBlockSse2(const std::int16_t* ac, const std::int16_t* quant, std::int16_t* out);

}  // namespace zel::decoder
