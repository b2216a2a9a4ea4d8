// The decorations drawn on the tracked face: the aim square, the ellipse,
// the mosaic and the four cartoon masks, and the mask resampler.
//
// `scale` is the frame's size over the picture the tracker works on (1 when
// it tracks the frame itself): the box and the face rectangle come in the
// tracker's pixels and every length, the square's, the lines' and the mosaic
// blocks' too, is multiplied by it, so a decoration covers the same share of
// the face on every frame size.
#pragma once

#include <opencv2/core.hpp>

namespace zel::facetracker {

// The rectangle the mosaic and the masks cover: a little narrower and shorter
// than the tracked box, raised by 10 pixels.
struct FaceRect {
  int left, top, width, height;
};
FaceRect FaceRectOf(const cv::RotatedRect& box);
// Every field multiplied by `scale` and rounded; the same rectangle at 1.
FaceRect ScaleFaceRect(const FaceRect& rect, double scale);

void DrawAimSquare(cv::Mat& work, double scale = 1.0);
// Shrinks the box as the ellipse is drawn (the next tracking step replaces it).
void DrawFaceEllipse(cv::Mat& work, cv::RotatedRect& box, double scale = 1.0);
// `pixels`: width x height BGR, rows of width x 3 bytes.
void DrawMosaic(unsigned char* pixels, int width, int height, const cv::RotatedRect& box, double scale = 1.0);
void DrawMask(unsigned char* pixels, int width, int height, const cv::RotatedRect& box, int command,
              double scale = 1.0);

// Pastes a rect.width x rect.height BGR picture at the rectangle, skipping
// near-white pixels (all three channels at least 250) and whatever falls
// outside the width x height pixels.
void PastePicture(unsigned char* pixels, int width, int height, const FaceRect& rect, const unsigned char* picture);

// Resamples inWidth x inHeight BGR pixels to outWidth x outHeight; false when
// its scratch memory is not available.
bool ResamplePicture(unsigned char* out, int outWidth, int outHeight, int inWidth, int inHeight,
                     const unsigned char* in);

// A mask picture as stored in the library: the information header's size and
// the pixel rows after it. False when the command has no mask or the stored
// file is too short for its size.
struct MaskPicture {
  int width = 0, height = 0;
  const unsigned char* pixels = nullptr;
};
bool FindMaskPicture(int command, MaskPicture& picture);
// Reads a stored 24-bit picture file; false when it is too short for its size.
bool ReadMaskPicture(const unsigned char* file, std::size_t size, MaskPicture& picture);

}  // namespace zel::facetracker
