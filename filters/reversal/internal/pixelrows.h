// Row kernels of the reversal effects on 3-byte pixels, with vector paths
// (SSE2, and SSSE3 where bytes must move between pixels) chosen at run time
// and plain loops for the ends. Each gives exactly the result of its plain
// per-pixel rule.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace zel::reversal::rows {

// Mirrors a row of w pixels in place.
void ReversePixels(BYTE* row, int w);
// Exchanges the first and third byte of every pixel.
void SwapRedBlue(BYTE* p, std::size_t pixels);
// m = (B + G + R) / 3 into all three bytes (grey), or 255 when m <= 128 and
// 0 otherwise (two-tone).
void Grey(BYTE* p, std::size_t pixels, bool twoTone);
// One output row of the sharpen kernel: out[i] for the (w - 2) x 3 bytes of
// the pixels 0 .. w - 3, centred one pixel right in `mid`, clamped to 0..255.
// `out` may be `up` (the row the result belongs to).
void SharpenRow(const BYTE* up, const BYTE* mid, const BYTE* down, BYTE* out, int w);
// b[k] = clamp(b[k] + 125 - b[k + 3]) for every byte but the last pixel's.
void EmbossRow(BYTE* row, int w);

// Lets tests run the plain loops on processors that have the vector ones.
void AllowVectorPaths(bool allowed);

}  // namespace zel::reversal::rows
