// The blend loop built with AVX2.
#include "filters/overlay/internal/blend.h"

namespace zel::overlay {

void BlendAvx2(BYTE* f, const std::uint16_t* add, const BYTE* keep, std::size_t bytes) {
  BlendBody(f, add, keep, bytes);
}

}  // namespace zel::overlay
