#pragma once

#include "kernel/decoder/internal/decoderstate.h"

namespace zel::decoder {

// Entropy-decodes the next MCU row of the sequential scan into the row
// blocks, dequantised; false when the frame fails.
bool DecodeMcuRow(DecoderState& s);

}  // namespace zel::decoder
