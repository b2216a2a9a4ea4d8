// Camera-side frame encoding for the emulated camera.
#include "platform/testsupport/emucam/frames.h"

#include <algorithm>

#include <turbojpeg.h>

namespace zel::emucam {

namespace {
// Quality a USB 2.0 camera's encoder typically runs at; high enough that the
// picture's flat areas and block edges come through for the tests.
constexpr int kQuality = 90;
}  // namespace

MjpegEncoder::MjpegEncoder() : handle_(tjInitCompress()) {}

MjpegEncoder::~MjpegEncoder() {
  if (handle_ != nullptr) {
    tjDestroy(static_cast<tjhandle>(handle_));
  }
}

std::vector<uint8_t> MjpegEncoder::Encode(const uint8_t* bgr, int width, int height) {
  std::vector<uint8_t> out;
  if (handle_ == nullptr) {
    return out;
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Default turbojpeg encoding uses the standard (Annex K) Huffman tables,
  // which is what lets the DHT segments be dropped afterwards.
  if (tjCompress2(static_cast<tjhandle>(handle_), bgr, width, 0, height, TJPF_BGR, &jpeg, &size, TJSAMP_422,
                  kQuality, 0) == 0) {
    out.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  return StripHuffmanTables(out);
}

std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    return jpeg;
  }
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.reserve(jpeg.size());
  size_t pos = 2;
  // Marker segments up to SOS carry a two-byte length (T.81 B.1.1.4).
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const size_t length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    const size_t end = pos + 2 + length;
    if (length < 2 || end > jpeg.size()) {
      return jpeg;
    }
    if (jpeg[pos + 1] != 0xC4) {
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    }
    pos = end;
  }
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(pos), jpeg.end());
  return out;
}

void BgrToYuyv(const uint8_t* bgr, int width, int height, uint8_t* yuyv, bool fullRange) {
  if (fullRange) {
    // Fixed point at 2^8: Y = (77 R + 150 G + 29 B) / 256 etc., BT.601's
    // full-swing coefficients (0.299, 0.587, 0.114) scaled by 256.
    const auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = bgr + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
      uint8_t* out = yuyv + static_cast<size_t>(y) * static_cast<size_t>(width) * 2;
      for (int x = 0; x + 1 < width; x += 2, in += 6, out += 4) {
        const int b = (in[0] + in[3] + 1) / 2, g = (in[1] + in[4] + 1) / 2, r = (in[2] + in[5] + 1) / 2;
        out[0] = clamp((77 * in[2] + 150 * in[1] + 29 * in[0] + 128) >> 8);
        out[1] = clamp(128 + ((-43 * r - 85 * g + 128 * b + 128) >> 8));
        out[2] = clamp((77 * in[5] + 150 * in[4] + 29 * in[3] + 128) >> 8);
        out[3] = clamp(128 + ((128 * r - 107 * g - 21 * b + 128) >> 8));
      }
    }
    return;
  }
  // Fixed point at 2^8: Y = 16 + (66 R + 129 G + 25 B) / 256 etc., the usual
  // BT.601 studio-swing coefficients scaled by 256.
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = bgr + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    uint8_t* out = yuyv + static_cast<size_t>(y) * static_cast<size_t>(width) * 2;
    for (int x = 0; x + 1 < width; x += 2, in += 6, out += 4) {
      const int b0 = in[0], g0 = in[1], r0 = in[2];
      const int b1 = in[3], g1 = in[4], r1 = in[5];
      const int b = (b0 + b1 + 1) / 2, g = (g0 + g1 + 1) / 2, r = (r0 + r1 + 1) / 2;
      out[0] = static_cast<uint8_t>(16 + ((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8));
      out[1] = static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
      out[2] = static_cast<uint8_t>(16 + ((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8));
      out[3] = static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
    }
  }
}

}  // namespace zel::emucam
