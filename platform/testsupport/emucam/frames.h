// Frames as a USB camera sends them: MJPEG with 4:2:2 sampling and without
// DHT segments (the host supplies the standard tables), or packed YUYV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::emucam {

// Encodes packed BGR; empty on failure. One encoder per thread of use.
class MjpegEncoder {
 public:
  MjpegEncoder();
  ~MjpegEncoder();
  MjpegEncoder(const MjpegEncoder&) = delete;
  MjpegEncoder& operator=(const MjpegEncoder&) = delete;

  std::vector<uint8_t> Encode(const uint8_t* bgr, int width, int height);

 private:
  void* handle_;
};

// `jpeg` without its DHT segments; unchanged past the first SOS (entropy data
// may hold any byte pair) and returned as is when it is not a JPEG stream.
std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& jpeg);

// BT.601 YUYV, limited range or full range (0-255, as JPEG has it), 2 * width
// bytes a row; width must be even.
void BgrToYuyv(const uint8_t* bgr, int width, int height, uint8_t* yuyv, bool fullRange = false);

}  // namespace zel::emucam
