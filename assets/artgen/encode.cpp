/*
 * Turns finished pictures into the byte layouts their readers expect, and writes such bytes to
 * disk. The bitmap, sticker, overlay and icon encoders first convert to ARGB32, so colours are not
 * premultiplied by alpha and scan lines can be read as QRgb. The two bitmap writers share one
 * header builder; the sticker and overlay writers share the YUV conversion and the colour of a
 * pixel pair. Nothing is kept between calls: the append functions grow the caller's block, so the
 * order of calls is the order of the pictures in it.
 */
#include "assets/artgen/encode.h"

#include <QBuffer>
#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/framepictures/internal/catalog.h"

namespace art {
namespace {

namespace fp = zel::framepictures;

struct Yuv {
  int y, u, v;
};

// ITU-R BT.601 studio range, the range the camera's frames use.
Yuv ToYuv(QRgb c) {
  // The luma weights add up to about 219.86, so white gives 16 + 219 = 235 and black 16. Each
  // chroma row adds up to zero, so greys land on 128. Pure red becomes Y 81, U 90, V 240.
  const double r = qRed(c), g = qGreen(c), b = qBlue(c);
  const auto clamp = [](double v, int lo, int hi) { return std::clamp(static_cast<int>(std::lround(v)), lo, hi); };
  return {clamp(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256, 16, 235),
          clamp(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256, 16, 240),
          clamp(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256, 16, 240)};
}

// Stores the low byte first whatever the host's byte order. The vector must already reach past at
// + 1, as the index is not checked.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

Bytes BmpHeaders(int width, int height, int bits, std::size_t pixelBytes) {
  // 54 is the 14-byte file header plus the 40-byte info header. Fields not written below stay
  // zero, among them the compression field, where zero means uncompressed. The caller fills in the
  // pixels from offset 54.
  Bytes b(54 + pixelBytes, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<std::uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<std::uint32_t>(width));
  Put32(b, 22, static_cast<std::uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, static_cast<std::uint32_t>(bits));
  Put32(b, 34, static_cast<std::uint32_t>(pixelBytes));
  Put32(b, 38, 2835);  // 72 dots per inch
  Put32(b, 42, 2835);
  return b;
}

// The one threshold for visible or not: alpha 128 counts as opaque, 127 does not.
bool Opaque(QRgb c) { return qAlpha(c) >= 128; }

// The colour a pair of neighbouring pixels shares: the mean of its opaque members.
Yuv PairColour(const QRgb* row, int x0, int x1) {
  int n = 0, u = 0, v = 0;
  for (int x = x0; x <= x1; ++x) {
    if (!Opaque(row[x])) continue;
    const Yuv c = ToYuv(row[x]);
    u += c.u;
    v += c.v;
    ++n;
  }
  // Adding n / 2 rounds the mean to nearest: 100 and 103 give (203 + 1) / 2 = 102. The luma is a
  // dummy, since callers take Y from the pixel itself.
  return n == 0 ? Yuv{0, 128, 128} : Yuv{0, (u + n / 2) / n, (v + n / 2) / n};
}

}  // namespace

Bytes FrameBmp(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  Bytes b = BmpHeaders(w, h, 32, static_cast<std::size_t>(w) * h * 4);
  std::size_t at = 54;
  // Counts down because the header's positive height means the bottom row is stored first.
  for (int y = h - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      b[at++] = static_cast<std::uint8_t>(qBlue(row[x]));
      b[at++] = static_cast<std::uint8_t>(qGreen(row[x]));
      b[at++] = static_cast<std::uint8_t>(qRed(row[x]));
      b[at++] = static_cast<std::uint8_t>(qAlpha(row[x]));
    }
  }
  return b;
}

Bytes MaskBmp(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  Bytes b = BmpHeaders(w, h, 24, static_cast<std::size_t>(w) * h * 3);
  std::size_t at = 54;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      int blue = 255, green = 255, red = 255;
      if (Opaque(row[x])) {
        blue = qBlue(row[x]);
        green = qGreen(row[x]);
        red = qRed(row[x]);
        // A near-white such as (252, 251, 255) becomes 244 in all three channels, while (255, 255,
        // 249) passes unchanged because one channel is below 250.
        if (blue >= 250 && green >= 250 && red >= 250) blue = green = red = 244;  // white that must show
      }
      b[at++] = static_cast<std::uint8_t>(blue);
      b[at++] = static_cast<std::uint8_t>(green);
      b[at++] = static_cast<std::uint8_t>(red);
    }
  }
  return b;
}

void AppendSticker(Bytes& block, const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  const std::size_t start = block.size(), n = static_cast<std::size_t>(w) * h;
  // The full size is reserved before the loop, so the px pointers stay valid; the block grows
  // again only for the padding. The picture needs at least one pixel.
  block.resize(start + n * 2);
  std::vector<bool> clear(n);
  for (int r = 0; r < h; ++r) {  // stored row r is picture row h - 1 - r
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(h - 1 - r));
    for (int x = 0; x < w; ++x) {
      const std::size_t s = static_cast<std::size_t>(r) * w + x;
      std::uint8_t* px = &block[start + 2 * s];
      if (!Opaque(row[x])) {
        clear[s] = true;
        px[0] = fp::kKeyLuma;
        px[1] = fp::kKeyChroma;
        continue;
      }
      // Clearing the low bit finds the even column of the pair: x = 5 gives columns 4 and 5. In a
      // picture 5 wide, x = 4 pairs with itself.
      const int x0 = x & ~1, x1 = std::min(x0 + 1, w - 1);
      const Yuv pair = PairColour(row, x0, x1);
      px[0] = static_cast<std::uint8_t>(ToYuv(row[x]).y);  // at most 235: never the key
      px[1] = static_cast<std::uint8_t>(x % 2 == 0 ? pair.u : pair.v);
    }
  }
  // A keyed pixel is only transparent when the next chroma byte in the
  // stream is neutral too; the next picture's first chroma byte is neutral
  // for the same reason.
  block[start + 1] = fp::kKeyChroma;
  // A second pass, because the first one would overwrite the neighbour's chroma afterwards. It
  // crosses row ends as the stream does: at width 4, clear pixel 3 neutralises byte 9, the first
  // chroma of the next stored row.
  for (std::size_t s = 0; s + 1 < n; ++s)
    if (clear[s]) block[start + 2 * (s + 1) + 1] = fp::kKeyChroma;
  while ((block.size() - start) % fp::kPictureAlign != 0) block.push_back(fp::kKeyChroma);
}

void AppendOverlay(Bytes& block, const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  // Top row first, unlike the stickers, with three bytes a pixel and no padding, so each version
  // adds exactly w * h * 3 bytes.
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      if (!Opaque(row[x])) {
        block.insert(block.end(), {16, 128, 0});
        continue;
      }
      const Yuv pair = PairColour(row, x & ~1, std::min((x & ~1) + 1, w - 1));
      block.push_back(static_cast<std::uint8_t>(ToYuv(row[x]).y));
      block.push_back(static_cast<std::uint8_t>(x % 2 == 0 ? pair.u : pair.v));
      block.push_back(fp::kOverlayOpaque);
    }
  }
}

Bytes IconFile(const std::vector<QImage>& pictures) {
  constexpr std::size_t kDirectory = 6, kEntry = 16, kInfo = 40;
  // The directory is sized for all entries up front, so image data can be appended behind it while
  // the entries are filled in with their offsets.
  Bytes b(kDirectory + kEntry * pictures.size(), 0);
  Put16(b, 2, 1);  // an icon, not a cursor
  Put16(b, 4, static_cast<std::uint32_t>(pictures.size()));
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const QImage image = pictures[k].convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    // Mask rows are padded to whole 32-bit words: 16 pixels take 4 bytes, 48 pixels take 8.
    const std::size_t maskStride = static_cast<std::size_t>((size + 31) / 32) * 4;
    const std::size_t pixelBytes = static_cast<std::size_t>(size) * size * 4;
    const std::size_t bytes = kInfo + pixelBytes + maskStride * size;
    const std::size_t entry = kDirectory + kEntry * k, at = b.size();
    b[entry] = b[entry + 1] = static_cast<std::uint8_t>(size & 0xFF);  // 256 is written 0
    Put16(b, entry + 4, 1);
    Put16(b, entry + 6, 32);
    Put32(b, entry + 8, static_cast<std::uint32_t>(bytes));
    Put32(b, entry + 12, static_cast<std::uint32_t>(at));
    // The new bytes are zero, so the mask below only has to set bits for transparent pixels.
    b.resize(at + bytes, 0);
    Put32(b, at, kInfo);
    Put32(b, at + 4, static_cast<std::uint32_t>(size));
    Put32(b, at + 8, static_cast<std::uint32_t>(size * 2));  // the colours and the mask below them
    Put16(b, at + 12, 1);
    Put16(b, at + 14, 32);
    Put32(b, at + 20, static_cast<std::uint32_t>(bytes - kInfo));
    std::size_t pixel = at + kInfo;
    const std::size_t mask = pixel + pixelBytes;
    std::size_t row = 0;
    for (int y = size - 1; y >= 0; --y, ++row) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < size; ++x) {
        b[pixel++] = static_cast<std::uint8_t>(qBlue(line[x]));
        b[pixel++] = static_cast<std::uint8_t>(qGreen(line[x]));
        b[pixel++] = static_cast<std::uint8_t>(qRed(line[x]));
        b[pixel++] = static_cast<std::uint8_t>(qAlpha(line[x]));
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The row counter runs
        // with the stored rows, which keeps the mask bottom-up like the colours.
        if (!Opaque(line[x]))
          b[mask + row * maskStride + static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return b;
}

Bytes Png(const QImage& picture) {
  QByteArray data;
  QBuffer buffer(&data);
  // Saving goes to memory, so the format is named explicitly; there is no file extension to tell
  // it.
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return Bytes(data.begin(), data.end());
}

bool WriteFile(const char* path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first in the test so that the file is closed even after a short write. Its
  // result counts too, as buffered data may fail only when flushed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace art
