// Bilinear resize with 10-bit weights: scales picture frames (4 bytes a pixel)
// to the video size and photos (3 bytes a pixel) to the photo size. Rows are
// taken in memory order, so bottom-up pictures stay bottom-up; the destination
// is packed, dw x bpp bytes a row.
#pragma once

#include "platform/base/types.h"

namespace zel {

// bpp other than 3 or 4, or an empty size, writes nothing. A source of one
// pixel's width or height repeats that column or row.
void ResizePixels(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp);

}  // namespace zel
