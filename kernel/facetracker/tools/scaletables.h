// The horizontal mapping of the YUY2 scaler: one entry per output pixel,
// made from the pair of line widths alone.
#pragma once

#include <cstdint>
#include <vector>

namespace zel::facetracker {

struct ScaleEntry {
  std::int32_t lumaA, lumaB, chromaA, chromaB, weightA, weightB;
};

// The entries for a source line of `srcWidth` pixels scaled to `dstWidth`.
// `halves` quantises blends to 50/50 (the table of the 352 -> 640 pair).
std::vector<ScaleEntry> MakeScaleTable(int srcWidth, int dstWidth, bool halves);

}  // namespace zel::facetracker
