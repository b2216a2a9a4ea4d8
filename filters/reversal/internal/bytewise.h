// The colour effects that work byte by byte: plain C++ that the compiler
// vectorises, built twice, for the baseline and (bytewise_avx2.cpp) with
// AVX2, which runs them much faster. In an unnamed namespace: each file keeps
// its own copy, built with its own instruction set.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

namespace zel::reversal {

// Effects 1 (negative), 2 (half shift), 3 (green) and 9 (blue); others
// leave the pixels alone.
void BytewiseEffectAvx2(BYTE* p, std::size_t pixels, int effect);

namespace {

// Keeps one channel and clears the other two. Sixteen pixels are 48 bytes, a
// whole number of vectors, so the pattern of kept bytes repeats per block.
inline void KeepChannel(BYTE* __restrict p, std::size_t pixels, int channel) {
  BYTE mask[48];
  for (int i = 0; i < 48; ++i) mask[i] = i % 3 == channel ? 0xFF : 0;
  const std::size_t blocks = pixels / 16;
  for (std::size_t b = 0; b < blocks; ++b, p += 48)
    for (int i = 0; i < 48; ++i) p[i] &= mask[i];
  for (std::size_t i = 0; i < (pixels % 16) * 3; ++i) p[i] &= mask[i];
}

inline void BytewiseEffect(BYTE* __restrict p, std::size_t pixels, int effect) {
  const std::size_t bytes = pixels * 3;
  switch (effect) {
    case 1:
      for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>(255 - p[i]);
      break;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>(p[i] ^ 0x80);
      break;
    case 3:
      KeepChannel(p, pixels, 1);
      break;
    case 9:
      KeepChannel(p, pixels, 0);
      break;
    default:
      break;
  }
}

}  // namespace
}  // namespace zel::reversal
