// The YUY2 frame scaler behind command 10: horizontal mapping tables with
// percentage weights per supported pair of widths, vertical line repetition.
#pragma once

#include <cstdint>

#include "kernel/facetracker/tools/scaletables.h"

namespace zel::facetracker {

struct ScaleMap {
  int srcWidth, dstWidth;
  const ScaleEntry* entries;  // dstWidth of them
};
extern const ScaleMap kScaleMaps[];
extern const int kScaleMapCount;

// The table of a pair of widths, or null when the pair is not supported.
const ScaleMap* FindScaleMap(int srcWidth, int dstWidth);

// Scales src (srcWidth x srcHeight) into dst (dstWidth x dstHeight), both
// packed YUY2. Leaves dst untouched for unsupported widths or without memory.
void ScaleFrame(const unsigned char* src, unsigned char* dst, int srcWidth, int srcHeight, int dstWidth,
                int dstHeight);

}  // namespace zel::facetracker
