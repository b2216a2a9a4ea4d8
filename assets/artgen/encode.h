// File formats of the pictures: what each reader of the package expects.
#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

namespace art {

using Bytes = std::vector<std::uint8_t>;

// A photo frame for the application: 32-bit B G R A, bottom row first,
// uncompressed, pixels at offset 54, alpha = opacity.
Bytes FrameBmp(const QImage& picture);

// A face mask for the face tracker: 24-bit B G R, rows of width x 3 bytes
// stored top row first (the order the tracker draws them), transparent
// pixels pure white and every drawn pixel kept off the near-white key.
Bytes MaskBmp(const QImage& picture);

// One sticker picture appended to the sticker block: YUY2 samples, bottom
// row first, padded to 16 bytes with 0x80. Pixels under half opacity become
// the key colour; the chroma bytes next to keyed pixels are held at 0x80 so
// the key test (which also reads the byte three places on) sees them.
// Chroma pairs are formed by frame column, as every placement starts on an
// even column.
void AppendSticker(Bytes& block, const QImage& picture);

// One overlay version appended: per pixel Y, U (even column) or V (odd
// column), and the mask byte 0xFF where the picture is at least half opaque.
void AppendOverlay(Bytes& block, const QImage& picture);

// An icon file ("ICO") holding the pictures, square, at most 256 pixels, in
// the given order: each a 32-bit B G R A bitmap, bottom row first, with its
// transparency mask (1 bit a pixel, set where alpha is below half).
Bytes IconFile(const std::vector<QImage>& pictures);

// A picture as PNG.
Bytes Png(const QImage& picture);

bool WriteFile(const char* path, const Bytes& bytes);

}  // namespace art
