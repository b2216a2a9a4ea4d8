// The size of a frame, shared by the filters that check the samples they are
// handed against the video size.
#pragma once

#include <cstddef>

namespace zel {

// Bytes of a w x h frame of `bpp` bytes a pixel, or 0 when the size is empty
// or too large to be a frame (more than 2^40 bytes).
inline std::size_t FrameBytes(int w, int h, int bpp) {
  if (w <= 0 || h <= 0 || bpp <= 0) return 0;
  const unsigned long long n = 1ull * static_cast<unsigned>(w) * static_cast<unsigned>(h) * static_cast<unsigned>(bpp);
  return n > (1ull << 40) ? 0 : static_cast<std::size_t>(n);
}

}  // namespace zel
