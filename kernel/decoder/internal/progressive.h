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

}  // namespace zel::decoder
