// The YUY2 to RGB24 converter's picture work, shared with the benchmarks that
// measure it: libyuv's row kernels for one YUY2 row to ARGB by a BT.601
// matrix and for ARGB to RGB24, chosen once per picture by the CPU's
// features as libyuv's own whole-picture calls choose them. Its public YUY2
// call has no matrix to take; its row kernels do. The "Any" kernels take
// every width. Only kernels that every compiler's build of the library has:
// the header offers some (AVX-512) to clang alone, which a library built by
// GCC lacks.
#pragma once

#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/row.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/mediatype.h"

namespace zel::media::filters {

struct Yuy2RowKernels {
  void (*toArgb)(const std::uint8_t* yuy2, std::uint8_t* argb, const libyuv::YuvConstants* matrix,
                 int width) = libyuv::YUY2ToARGBRow_C;
  void (*toRgb24)(const std::uint8_t* argb, std::uint8_t* rgb, int width) = libyuv::ARGBToRGB24Row_C;
};

inline Yuy2RowKernels ChooseYuy2RowKernels() {
  using libyuv::TestCpuFlag;
  Yuy2RowKernels k;
#if defined(HAS_YUY2TOARGBROW_SSSE3)
  if (TestCpuFlag(libyuv::kCpuHasSSSE3)) k.toArgb = libyuv::YUY2ToARGBRow_Any_SSSE3;
#endif
#if defined(HAS_YUY2TOARGBROW_AVX2)
  if (TestCpuFlag(libyuv::kCpuHasAVX2)) k.toArgb = libyuv::YUY2ToARGBRow_Any_AVX2;
#endif
#if defined(HAS_YUY2TOARGBROW_NEON)
  if (TestCpuFlag(libyuv::kCpuHasNEON)) k.toArgb = libyuv::YUY2ToARGBRow_Any_NEON;
#endif
#if defined(HAS_ARGBTORGB24ROW_SSSE3)
  if (TestCpuFlag(libyuv::kCpuHasSSSE3)) k.toRgb24 = libyuv::ARGBToRGB24Row_Any_SSSE3;
#endif
#if defined(HAS_ARGBTORGB24ROW_AVX2)
  if (TestCpuFlag(libyuv::kCpuHasAVX2)) k.toRgb24 = libyuv::ARGBToRGB24Row_Any_AVX2;
#endif
#if defined(HAS_ARGBTORGB24ROW_NEON)
  if (TestCpuFlag(libyuv::kCpuHasNEON)) k.toRgb24 = libyuv::ARGBToRGB24Row_Any_NEON;
#endif
  return k;
}

// A top-down YUY2 picture (width even) to RGB24 with rows bottom-up, read in
// `range`: row by row through one ARGB row in `scratch`, which stays in the
// cache; row y lands at row height - 1 - y.
inline void Yuy2ToRgb24BottomUp(const std::uint8_t* yuy2, int yuy2Stride, std::uint8_t* rgb, int rgbStride,
                                int width, int height, YuvRange range, std::vector<std::uint8_t>& scratch) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  if (scratch.size() < rowBytes) scratch.resize(rowBytes);
  const libyuv::YuvConstants* matrix =
      range == YuvRange::Full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
  const Yuy2RowKernels kernels = ChooseYuy2RowKernels();
  for (int y = 0; y < height; ++y) {
    kernels.toArgb(yuy2 + static_cast<std::ptrdiff_t>(y) * yuy2Stride, scratch.data(), matrix, width);
    kernels.toRgb24(scratch.data(), rgb + static_cast<std::ptrdiff_t>(height - 1 - y) * rgbStride, width);
  }
}

}  // namespace zel::media::filters
