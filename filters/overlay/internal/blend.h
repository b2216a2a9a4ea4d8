// The overlay's blend loop: plain C++ that the compiler vectorises, built
// twice, for the baseline and (blend_avx2.cpp) with AVX2, whose wider lanes
// and byte-to-word widening make it much faster. In an unnamed namespace:
// each file keeps its own copy, built with its own instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace zel::overlay {

void BlendAvx2(BYTE* f, const std::uint16_t* add, const BYTE* keep, std::size_t bytes);

namespace {

// f = (add + f * keep) >> 8, on 16-bit lanes (every sum stays below 65536).
inline void BlendBody(BYTE* __restrict f, const std::uint16_t* __restrict add, const BYTE* __restrict keep,
                      std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    f[i] = static_cast<BYTE>(static_cast<std::uint16_t>(add[i] + f[i] * keep[i]) >> 8);
}

}  // namespace
}  // namespace zel::overlay
