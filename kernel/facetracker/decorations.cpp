/*
 * Draws face-tracking decorations straight into a frame of three-byte pixels: an aiming square, an
 * ellipse, a mosaic or a mask picture. Mosaic and mask both turn the rotated box into an upright
 * rectangle and then scale it to the frame. The mask path finds a bitmap resource, resamples it to
 * that rectangle in pool memory and pastes it with near-white left out.
 */
#include "kernel/facetracker/decorations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "platform/base/resources.h"
#include "platform/kernel/pool.h"

namespace zel::facetracker {
namespace {

constexpr ULONG kScratchTag = PoolTag("Wdm ");
constexpr int kBlock = 20;

// Owns one pool allocation for the length of a scope. data is null when the allocation fails, so
// users test it first; copying is deleted because two owners would free the same block.
struct PoolBlock {
  explicit PoolBlock(std::size_t bytes)
      : data(static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kScratchTag))) {}
  ~PoolBlock() {
    if (data) ExFreePoolWithTag(data, kScratchTag);
  }
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  unsigned char* data;
};

// Halves round away from zero: 25 at scale 0.5 gives 13, and -25 gives -13.
int Scaled(int length, double scale) { return static_cast<int>(std::lround(length * scale)); }

// Assembles a little-endian value byte by byte, so p needs no alignment. The shifts are done
// unsigned so that the top byte never shifts into a sign bit.
std::int32_t ReadInt32(const unsigned char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// Ignores the box's angle. A box of 80 x 100 centred on (100, 120) becomes 70 x 80 with its left
// at 65 and its top at 120 - 40 - 10 = 70. Small sizes are not trimmed: a width of 20 stays 20,
// while 21 becomes 11.
FaceRect FaceRectOf(const cv::RotatedRect& box) {
  const int cx = cvRound(box.center.x), cy = cvRound(box.center.y);
  int w = static_cast<int>(box.size.width), h = static_cast<int>(box.size.height);
  if (w > 20) w -= 10;
  if (h > 40) h -= 20;
  return {cx - w / 2, cy - h / 2 - 10, w, h};
}

FaceRect ScaleFaceRect(const FaceRect& r, double scale) {
  return {Scaled(r.left, scale), Scaled(r.top, scale), Scaled(r.width, scale), Scaled(r.height, scale)};
}

void DrawAimSquare(cv::Mat& work, double scale) {
  const int x = work.cols / 2, y = work.rows / 2, half = Scaled(25, scale);
  // The line width is held to at least 1 because Scaled(3, scale) rounds to 0 for scales below
  // 1/6.
  cv::rectangle(work, cv::Point(x - half, y - half), cv::Point(x + half, y + half), cv::Scalar(255, 0, 0),
                std::max(1, Scaled(3, scale)), cv::LINE_AA, 0);
}

// Shrinks the caller's box as well as drawing it, so whatever uses the same box afterwards starts
// from the smaller size.
void DrawFaceEllipse(cv::Mat& work, cv::RotatedRect& box, double scale) {
  if (box.size.width > 20) box.size.width -= 10;
  if (box.size.height > 40) box.size.height -= 20;
  // A negative axis (from a negative axis weight) is drawn by its length;
  // the drawing function refuses negative axes.
  const cv::Size axes(std::abs(cvRound(box.size.height * 0.5 * scale)),
                      std::abs(cvRound(box.size.width * 0.5 * scale)));
  const cv::Point centre(cvRound(box.center.x * scale), cvRound(box.center.y * scale));
  cv::ellipse(work, centre, axes, box.angle, 0, 360, cv::Scalar(0, 0, 255), std::max(1, Scaled(3, scale)), cv::LINE_AA,
              0);
}

// Replaces each block with its mean colour, in place. The loops include the far edge, so blocks
// can reach beyond the rectangle: top 10, height 40 and block 20 start rows at 10, 30 and 50, the
// last covering up to 69.
void DrawMosaic(unsigned char* pixels, int width, int height, const cv::RotatedRect& box, double scale) {
  const FaceRect r = ScaleFaceRect(FaceRectOf(box), scale);
  const int block = std::max(1, Scaled(kBlock, scale));
  const std::uint64_t area = static_cast<std::uint64_t>(block) * block;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  // Blocks that would touch or cross the border stay as they are.
  for (long y = r.top; y <= static_cast<long>(r.top) + r.height; y += block) {
    // Skipping whole blocks here and in x keeps every access below inside the frame, even when the
    // rectangle lies partly outside it.
    if (!(0 < y && y + block < height)) continue;
    for (long x = r.left; x <= static_cast<long>(r.left) + r.width; x += block) {
      if (!(0 < x && x + block < width)) continue;
      std::uint64_t sum[3] = {0, 0, 0};
      for (int i = 0; i < block; ++i) {
        const unsigned char* p = pixels + (y + i) * stride + x * 3;
        for (int j = 0; j < block * 3; j += 3) {
          sum[0] += p[j];
          sum[1] += p[j + 1];
          sum[2] += p[j + 2];
        }
      }
      // The sums are complete before any pixel of the block is overwritten. A mean of bytes fits a
      // byte, and its fraction is dropped.
      const unsigned char mean[3] = {static_cast<unsigned char>(sum[0] / area), static_cast<unsigned char>(sum[1] / area),
                                     static_cast<unsigned char>(sum[2] / area)};
      for (int i = 0; i < block; ++i) {
        unsigned char* p = pixels + (y + i) * stride + x * 3;
        for (int j = 0; j < block * 3; j += 3) std::memcpy(p + j, mean, 3);
      }
    }
  }
}

// Works in two passes: every source row is stretched to outWidth by linear interpolation into
// scratch, then each output row copies the nearest scratch row. Returns false only when scratch
// cannot be allocated; empty sizes count as success and write nothing.
bool ResamplePicture(unsigned char* out, int outWidth, int outHeight, int inWidth, int inHeight,
                     const unsigned char* in) {
  if (outWidth <= 0 || outHeight <= 0 || inWidth <= 0 || inHeight <= 0) return true;  // nothing to make
  const std::size_t outRow = static_cast<std::size_t>(outWidth) * 3;
  PoolBlock scratch(outRow * static_cast<std::size_t>(inHeight));
  if (!scratch.data) return false;
  // A 7-bit fixed-point source step.
  const int step = static_cast<int>(static_cast<float>(inWidth) / static_cast<float>(outWidth) * 128.0f);
  const std::size_t inPixels = static_cast<std::size_t>(inWidth) * inHeight;
  for (int i = 0; i < inHeight; ++i) {
    unsigned char* row = scratch.data + static_cast<std::size_t>(i) * outRow;
    long long e = 0;
    for (int k = 0; k < outWidth; ++k, e += step) {
      // The upper bits of e pick the source pixel and the low 7 bits the blend. For 300 pixels to
      // 200 the step is 192, so k = 3 gives e = 576: pixel 4 with f = 64, half of it and half of
      // the next.
      const std::size_t p = static_cast<std::size_t>(i) * inWidth + static_cast<std::size_t>(e >> 7);
      const int f = static_cast<int>(e & 127);
      // The next pixel in memory: the next row's first after a row's last,
      // the last pixel itself past the end of the picture.
      const std::size_t next = p + 1 < inPixels ? p + 1 : inPixels - 1;
      // The weights add up to 128, so the shift by 7 brings the result back to 0..255.
      for (int c = 0; c < 3; ++c)
        row[3 * k + c] = static_cast<unsigned char>((in[3 * p + c] * (128 - f) + in[3 * next + c] * f) >> 7);
    }
  }
  const float yStep = static_cast<float>(inHeight) / static_cast<float>(outHeight);
  float y = 0.0f;
  for (int k = 0; k < outHeight; ++k, y += yStep) {
    int r = static_cast<int>(y);
    if (y - static_cast<float>(r) >= 0.5f) ++r;
    // Rounding up can pass the last row: from 2 rows to 4, y = 1.5 gives r = 2, which is limited
    // to 1.
    if (r > inHeight - 1) r = inHeight - 1;
    std::memcpy(out + static_cast<std::size_t>(k) * outRow, scratch.data + static_cast<std::size_t>(r) * outRow, outRow);
  }
  return true;
}

// Takes the pixels to start right after the 54 bytes of headers. picture points into file without
// copying, so that memory must outlive it; on failure picture is left unchanged.
bool ReadMaskPicture(const unsigned char* file, std::size_t size, MaskPicture& picture) {
  constexpr std::size_t kFileHeader = 14, kInfoHeader = 40;
  if (!file || size < kFileHeader + kInfoHeader) return false;
  const std::int32_t width = ReadInt32(file + kFileHeader + 4), height = ReadInt32(file + kFileHeader + 8);
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return false;
  // The earlier size check keeps this subtraction from wrapping, and the 4096 limits keep the
  // product at 50331648 or less.
  if (static_cast<std::size_t>(width) * height * 3 > size - kFileHeader - kInfoHeader) return false;
  picture = {width, height, file + kFileHeader + kInfoHeader};
  return true;
}

bool FindMaskPicture(int command, MaskPicture& picture) {
  static const char16_t* const kNames[] = {u"MASK36", u"MASK37", u"MASK38", u"MASK39"};
  if (command < 36 || command > 39) return false;
  const auto data = FindResourceData(ModuleOf(reinterpret_cast<const void*>(&FindMaskPicture)),
                                     kNames[command - 36], u"BMP");
  // An empty resource range fails the size check in ReadMaskPicture, so it needs no test here.
  return ReadMaskPicture(reinterpret_cast<const unsigned char*>(data.data()), data.size(), picture);
}

// picture must hold exactly r.width * r.height packed pixels. Clipping is done per pixel, so r may
// lie partly or wholly outside the frame; s advances in the loop header and stays in step when a
// pixel is skipped.
void PastePicture(unsigned char* pixels, int width, int height, const FaceRect& r, const unsigned char* picture) {
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int row = 0; row < r.height; ++row) {
    const long y = static_cast<long>(r.top) + row;
    if (y < 0 || y >= height) continue;
    const unsigned char* s = picture + static_cast<std::size_t>(row) * r.width * 3;
    for (int c = 0; c < r.width; ++c, s += 3) {
      const long x = static_cast<long>(r.left) + c;
      if (x < 0 || x >= width) continue;
      if (s[0] >= 250 && s[1] >= 250 && s[2] >= 250) continue;  // near white: transparent
      std::memcpy(pixels + y * stride + x * 3, s, 3);
    }
  }
}

// The mask is fully prepared in scratch before the frame is touched, so an unknown command, a
// failed allocation or an unusable picture leaves the frame as it was.
void DrawMask(unsigned char* pixels, int width, int height, const cv::RotatedRect& box, int command, double scale) {
  const FaceRect r = ScaleFaceRect(FaceRectOf(box), scale);
  if (r.width <= 0 || r.height <= 0) return;
  PoolBlock scratch(static_cast<std::size_t>(r.width) * r.height * 3);
  if (!scratch.data) return;
  MaskPicture picture;
  if (!FindMaskPicture(command, picture)) return;
  if (!ResamplePicture(scratch.data, r.width, r.height, picture.width, picture.height, picture.pixels)) return;
  PastePicture(pixels, width, height, r, scratch.data);
}

}  // namespace zel::facetracker
