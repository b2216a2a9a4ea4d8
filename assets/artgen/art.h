// The pictures of the package, drawn from code. Each function answers a
// picture with alpha (premultiplied ARGB); the writers turn them into the
// file formats of their readers.
#pragma once

#include <QImage>

#include <string>

namespace art {

inline constexpr int kFrameDesignCount = 16;
// The frame names, in table (alphabetical) order.
extern const char* const kFrameNames[kFrameDesignCount];

// Photo frame `design` at width x height (drawn for 640 x 480 and scaled):
// an opaque border, a clear window in the middle. `soft` feathers the window
// edge (for pictures with alpha); without it the edge stays crisp for masks.
QImage DrawFrame(int design, int width, int height, bool soft);

// Picture `picture` of sticker set `set`, at the set's size.
QImage DrawSticker(int set, int picture);

inline constexpr int kFaceMaskCount = 4;
struct FaceMaskInfo {
  const char* name;
  int width;
  int height;
};
extern const FaceMaskInfo kFaceMasks[kFaceMaskCount];
QImage DrawFaceMask(int mask);

// The program's icon, square, at `size` pixels; and the same drawing as SVG.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
QImage DrawCameraIcon(int size);
std::string CameraIconSvg();

}  // namespace art
