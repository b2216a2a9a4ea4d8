// The classic image header the face tracker's image entry takes: the field
// layout of the image-processing library's 1.x C interface, 144 bytes on a
// 64-bit build.
#pragma once

#include <cstddef>

namespace zel {

constexpr int kIplDepth8U = 8;
constexpr int kIplOriginTopLeft = 0;
constexpr int kIplOriginBottomLeft = 1;

struct IplImage {
  int nSize;
  int ID;
  int nChannels;
  int alphaChannel;
  int depth;
  char colorModel[4];
  char channelSeq[4];
  int dataOrder;
  int origin;
  int align;
  int width;
  int height;
  void* roi;
  IplImage* maskROI;
  void* imageId;
  void* tileInfo;
  int imageSize;
  char* imageData;
  int widthStep;
  int BorderMode[4];
  int BorderConst[4];
  char* imageDataOrigin;
};
static_assert(sizeof(IplImage) == 144, "the header is 144 bytes");

}  // namespace zel
