#include "app/resizepixels.h"

#include "filters/reversal/bilinear.h"

namespace zel {

// The resize computes its weights in single precision (the zoom of the
// reversal filter uses double); the rest of the arithmetic is shared.
void ResizePixels(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp) {
  if (!src || !dst) return;
  if (bpp == 3)
    bilinear::Scale<float, 3>(src, sw, sh, dst, dw, dh);
  else if (bpp == 4)
    bilinear::Scale<float, 4>(src, sw, sh, dst, dw, dh);
}

}  // namespace zel
