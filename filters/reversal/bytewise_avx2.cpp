// The byte-by-byte colour effects built with AVX2.
#include "filters/reversal/internal/bytewise.h"

namespace zel::reversal {

void BytewiseEffectAvx2(BYTE* p, std::size_t pixels, int effect) { BytewiseEffect(p, pixels, effect); }

}  // namespace zel::reversal
