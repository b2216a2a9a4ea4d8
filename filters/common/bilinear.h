// Bilinear scaling with 10-bit fixed-point weights, shared by the zoom of the
// reversal filter and the application's picture and photo resize.
//
// For destination row y: fy = y * (sh / dh) in single precision, iy its
// integer part, v = fy - iy; source rows r0 = min(iy, sh - 2) and r0 + 1 (r0
// alone for the last row). Columns likewise with u. The fractions are taken
// before the clamp. Weights are (1-u)(1-v), (1-u)v, u(1-v) and uv times 1024,
// each truncated; the channel sums are integers shifted right by 10. Sources
// narrower or lower than 2 pixels clamp to their one column or row.
//
// Each thread keeps the plan of its last geometry (and allowed processor
// features), so scaling frame after frame the same way is cheap.
#pragma once

#include "platform/base/types.h"

namespace zel::bilinear {

// Weights computed in double precision (the zoom), 3 bytes a pixel. `slack`:
// bytes that may be read (never used) past the end of `src`; with 16 or more
// the ends of rows stay on the vector path.
void ScaleDoubleWeights(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int slack = 0);
// Weights computed in single precision (the resize), 3 or 4 bytes a pixel.
void ScaleFloatWeights(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp);

}  // namespace zel::bilinear
