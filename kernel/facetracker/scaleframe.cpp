#include "kernel/facetracker/scaleframe.h"

#include <cstring>

#include "platform/kernel/pool.h"

namespace zel::facetracker {

const ScaleMap* FindScaleMap(int srcWidth, int dstWidth) {
  for (int i = 0; i < kScaleMapCount; ++i)
    if (kScaleMaps[i].srcWidth == srcWidth && kScaleMaps[i].dstWidth == dstWidth) return &kScaleMaps[i];
  return nullptr;
}

namespace {

// (a * wA + b * wB) / 100 for sums up to 25,500, without the division.
inline unsigned char Percent(unsigned a, unsigned b, unsigned wA, unsigned wB) {
  return static_cast<unsigned char>(((a * wA + b * wB) * 5243u) >> 19);
}

void ConvertLine(const unsigned char* line, unsigned char* out, const ScaleMap& map) {
  const ScaleEntry* e = map.entries;
  for (int k = 0; k < map.dstWidth; ++k, ++e, out += 2) {
    if (e->weightB == 0) {
      out[0] = line[e->lumaA];
      out[1] = line[e->chromaA];
    } else {
      const auto wA = static_cast<unsigned>(e->weightA), wB = static_cast<unsigned>(e->weightB);
      out[0] = Percent(line[e->lumaA], line[e->lumaB], wA, wB);
      out[1] = Percent(line[e->chromaA], line[e->chromaB], wA, wB);
    }
  }
}

}  // namespace

void ScaleFrame(const unsigned char* src, unsigned char* dst, int srcWidth, int srcHeight, int dstWidth,
                int dstHeight) {
  if (!src || !dst || srcHeight <= 0 || dstHeight <= 0) return;
  const std::size_t outLine = static_cast<std::size_t>(dstWidth) * 2;
  auto* line = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, outLine, PoolTag("Wdm ")));
  if (!line) return;
  const ScaleMap* map = FindScaleMap(srcWidth, dstWidth);
  if (!map) {
    ExFreePoolWithTag(line, PoolTag("Wdm "));
    return;
  }
  const std::size_t inLine = static_cast<std::size_t>(srcWidth) * 2;
  // A 7-bit fixed-point source step; output line k shows source line
  // (k * step) >> 7, also when that skips source lines.
  const long long step = static_cast<long long>(srcHeight) * 128 / dstHeight;
  long long converted = -1;
  for (long long k = 0; k < dstHeight; ++k) {
    const long long s = (k * step) >> 7;
    if (s != converted) {
      ConvertLine(src + static_cast<std::size_t>(s) * inLine, line, *map);
      converted = s;
    }
    std::memcpy(dst + static_cast<std::size_t>(k) * outLine, line, outLine);
  }
  ExFreePoolWithTag(line, PoolTag("Wdm "));
}

}  // namespace zel::facetracker
