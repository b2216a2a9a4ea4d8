#include "app/resizepixels.h"

#include "filters/common/bilinear.h"

namespace zel {

// The resize computes its weights in single precision (the zoom of the
// reversal filter uses double); the rest of the arithmetic is shared.
void ResizePixels(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp) {
  bilinear::ScaleFloatWeights(src, sw, sh, dst, dw, dh, bpp);
}

}  // namespace zel
