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
// The sharpen kernel over a whole frame of w x h pixels in place: the result
// of centre (y, x) lands on (y - 1, x - 1); the last two rows and columns keep
// their values.
void SharpenFrame(BYTE* frame, int w, int h);
// b[k] = clamp(b[k] + 125 - b[k + 3]) for every byte but the last pixel's.
void EmbossRow(BYTE* row, int w);

// Lets tests run the plain loops on processors that have the vector ones.
void AllowVectorPaths(bool allowed);
// Lets tests run the 256-bit loops on processors that have wider ones.
void AllowWidestPaths(bool allowed);

}  // namespace zel::reversal::rows
