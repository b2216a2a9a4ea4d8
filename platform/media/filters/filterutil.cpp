/*
 * Reads a video type's picture geometry, refusing what falls outside the limits, and turns sample
 * start times into seconds.
 */
#include "platform/media/filters/internal/filterutil.h"

#include <cstdlib>

namespace zel::media::filters {

std::optional<Picture> PictureOf(const CMediaType& type) {
  if (type.Major() != MEDIATYPE_Video) return std::nullopt;
  const VIDEOINFOHEADER* vih = type.VideoInfo();
  if (!vih) return std::nullopt;
  const BITMAPINFOHEADER& bmi = vih->bmiHeader;
  // The height's sign is the row order; INT32_MIN has no magnitude.
  if (bmi.biWidth <= 0 || bmi.biWidth > kMaxPictureSide || bmi.biHeight == 0 || bmi.biHeight < -kMaxPictureSide ||
      bmi.biHeight > kMaxPictureSide)
    return std::nullopt;
  if (bmi.biBitCount == 0 || bmi.biBitCount > 32 || bmi.biBitCount % 8 != 0) return std::nullopt;
  Picture p;
  p.width = bmi.biWidth;
  p.height = bmi.biHeight;
  p.bitCount = bmi.biBitCount;
  p.stride = p.width * (p.bitCount / 8);
  // 640 x -480 at 24 bits gives stride 1920 and 921600 bytes. The side limit caps this at 65536 *
  // 16384 = 2^30, which fits a 32-bit long.
  p.frameBytes = static_cast<long>(p.stride) * std::abs(p.height);
  return p;
}

double SampleSeconds(IMediaSample* sample) {
  REFERENCE_TIME start = 0, end = 0;
  // The caller cannot tell this 0.0 from a sample that starts at zero.
  if (FAILED(sample->GetTime(&start, &end))) return 0.0;
  return static_cast<double>(start) / static_cast<double>(kUnitsPerSecond);
}

}  // namespace zel::media::filters
