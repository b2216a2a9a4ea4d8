// The plain output loop, for the plain path and for the bytes the vector
// loops leave. In an unnamed namespace: every file that includes it keeps its
// own copy, built with that file's instruction set.
#pragma once

#include <cstdint>

#include "filters/common/internal/bilinear.h"

namespace zel::bilinear {
namespace {

inline BYTE ScalarByte(const BYTE* a, const BYTE* b, int o0, int o1, std::uint32_t wa, std::uint32_t wb) {
  const int w00 = static_cast<int>(wa & 0xFFFF), w01 = static_cast<int>(wa >> 16);
  const int w10 = static_cast<int>(wb & 0xFFFF), w11 = static_cast<int>(wb >> 16);
  return static_cast<BYTE>((a[o0] * w00 + b[o0] * w10 + a[o1] * w01 + b[o1] * w11) >> 10);
}

// Output bytes [from, to); weights per output byte when PerByte, per pixel
// otherwise.
template <bool PerByte>
void BytesScalar(const BYTE* a, const BYTE* b, BYTE* out, const Columns& plan, int from, int to,
                 const std::uint32_t* wa, const std::uint32_t* wb) {
  for (int j = from; j < to; ++j) {
    const int w = PerByte ? j : plan.pixel[j];
    out[j] = ScalarByte(a, b, plan.off0[j], plan.off1[j], wa[w], wb[w]);
  }
}

}  // namespace
}  // namespace zel::bilinear
