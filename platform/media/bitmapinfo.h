// The bitmap and video-format records of the media graph and of BMP files,
// with the layouts and sizes files and format blocks rely on. Multi-byte
// fields are little-endian, as on every machine the package runs on.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

#pragma pack(push, 2)
// The 14-byte header of a BMP file. Packed to 2 so the 32-bit size follows the
// two type bytes directly, as in the file.
struct BITMAPFILEHEADER {
  WORD bfType;       // "BM"
  DWORD bfSize;      // whole file in bytes
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;   // from the start of the file to the pixels
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

// Describes a device-independent bitmap; a positive height means bottom-up rows.
struct BITMAPINFOHEADER {
  DWORD biSize;  // 40
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;  // BI_RGB
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

inline constexpr DWORD BI_RGB = 0;
inline constexpr WORD kBitmapFileType = 0x4D42;  // "BM" read as a little-endian word

struct RECT {
  LONG left, top, right, bottom;
};

struct SIZE {
  LONG cx, cy;
};

// 100-nanosecond units.
using REFERENCE_TIME = std::int64_t;

// The format block of a video media type.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
