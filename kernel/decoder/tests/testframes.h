// Camera-like JPEG frames made by libjpeg-turbo, and libjpeg-turbo's own view
// of them, for the decoder's tests, benchmark and fuzz seeds.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zel::testframes {

using Bytes = std::vector<std::uint8_t>;

// One scan of a progressive scan script: components (indices into the
// frame), spectral selection and successive approximation.
struct Scan {
  std::vector<int> components;
  int ss, se, ah, al;
};

struct EncodeOptions {
  int quality = 85;
  int restartInterval = 0;  // in MCUs
  int lumaH = 2, lumaV = 1;  // sampling of the first component; the others 1x1
  bool grey = false;
  bool optimize = false;     // per-frame Huffman tables
  bool baseline = true;      // false lets low qualities use 16-bit tables
  bool progressive = false;  // libjpeg's standard progression
  std::vector<Scan> scans;   // a scan script of our own (progressive)
};

// A scene as a camera sees it: lit gradients, hard-edged objects, fine
// texture and sensor noise, as packed RGB.
Bytes RenderScene(int width, int height, unsigned seed);
Bytes Encode(const Bytes& rgb, int width, int height, const EncodeOptions& options);
inline Bytes CameraFrame(int width, int height, const EncodeOptions& options = {}, unsigned seed = 1) {
  return Encode(RenderScene(width, height, seed), width, height, options);
}

// libjpeg-turbo's TurboJPEG encoder with TJFLAG_PROGRESSIVE, 4:2:2.
Bytes EncodeTurboProgressive(const Bytes& rgb, int width, int height, int quality);
// The same quantised coefficients and tables written as a baseline frame.
Bytes ToBaseline(const Bytes& jpeg);

// What jpeg_read_coefficients reads, per component, with the quantisation
// table (both in natural order).
struct ComponentCoefficients {
  int h = 0, v = 0;
  int widthBlocks = 0, heightBlocks = 0;  // of the stored grid (rounded up to whole MCUs)
  std::vector<std::int16_t> blocks;       // 64 per block, grid row by row
  std::array<std::uint16_t, 64> quant{};
  const std::int16_t* Block(int x, int y) const { return blocks.data() + 64 * (static_cast<std::size_t>(y) * widthBlocks + x); }
};
struct Coefficients {
  int width = 0, height = 0;
  std::vector<ComponentCoefficients> components;
};
Coefficients ReadCoefficients(const Bytes& jpeg);

// libjpeg-turbo's decode to planes without upsampling, packed Y0 U Y1 V.
// flags: TJFLAG_ACCURATEDCT or TJFLAG_FASTDCT. Empty on failure.
Bytes TurboYuy2(const Bytes& jpeg, int flags);

// Offset of the n-th (from 0) marker with this code: among the segments up
// to the first scan header, then in the data after it; -1 if none.
long FindMarker(const Bytes& jpeg, std::uint8_t code, int n = 0);

}  // namespace zel::testframes
