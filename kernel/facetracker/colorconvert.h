// YUY2 <-> BGR conversions of the face tracker (studio-range BT.601 in
// integers), limited through the saturation table.
#pragma once

#include <array>

namespace zel::facetracker {

// 320 zeros, 0..255, 320 times 255: entry v + 320 is v limited to 0..255 for
// v from -320 to 575.
struct SaturationTable {
  std::array<unsigned char, 896> bytes{};
  unsigned char operator[](int v) const { return bytes[static_cast<unsigned>(v + 320)]; }
};
SaturationTable MakeSaturationTable();

// width x height pixels, width even; limited to 0..255 as through the table.
void Yuy2ToBgr(const unsigned char* yuy2, unsigned char* bgr, int width, int height);
void BgrToYuy2(const unsigned char* bgr, unsigned char* yuy2, int width, int height);

}  // namespace zel::facetracker
