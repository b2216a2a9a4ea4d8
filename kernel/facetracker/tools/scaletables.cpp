#include "kernel/facetracker/tools/scaletables.h"

#include <algorithm>

namespace zel::facetracker {
namespace {

// The chroma byte of the kind output pixel k needs (U for even k, V for odd)
// in source pair m.
int Chroma(int m, int k) { return 4 * m + (k % 2 ? 3 : 1); }

}  // namespace

std::vector<ScaleEntry> MakeScaleTable(int srcWidth, int dstWidth, bool halves) {
  std::vector<ScaleEntry> table(static_cast<std::size_t>(dstWidth));
  const int lastPair = srcWidth / 2 - 1;
  // The source position steps in single precision, accumulated: that is where
  // the tables' one-point weight drift and their 1/99 blends come from.
  const float step = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  float x = 0.0f;
  for (int k = 0; k < dstWidth; ++k, x += step) {
    ScaleEntry& e = table[static_cast<std::size_t>(k)];
    int i = static_cast<int>(x);
    int weightB = static_cast<int>((x - static_cast<float>(i)) * 100.0f);
    if (halves) {
      if (weightB > 75) {
        ++i;
        weightB = 0;
      } else {
        weightB = weightB < 25 ? 0 : 50;
      }
    }
    if (k == dstWidth - 1 || i >= srcWidth - 1) weightB = 0;
    if (weightB == 0) {
      // A copy of the source pixel of k's parity next to x, so that its
      // chroma byte is of the kind k needs; the last entry copies the last pixel.
      int p = i % 2 == k % 2 ? i : i + 1;
      if (p > srcWidth - 1) p -= 2;
      if (k == dstWidth - 1) p = srcWidth - 1;
      e = {2 * p, 0, 2 * p + 1, 0, 0, 0};
      continue;
    }
    // U of pair m sits with its first pixel, V with its second: the pairs
    // around x for U start at x / 2, for V at (x - 1) / 2.
    const int m = k % 2 ? (i - 1 < 0 ? -1 : (i - 1) / 2) : i / 2;
    const int chromaA = m < 0 ? 1 : Chroma(m, k);
    const int chromaB = Chroma(std::min(m + 1, lastPair), k);
    e = {2 * i, 2 * i + 2, chromaA, chromaB, 100 - weightB, weightB};
  }
  return table;
}

}  // namespace zel::facetracker
