// Reading a picture-frame file of the "Effects" folder: a 32-bit bitmap whose
// pixels (B, G, R, A) are laid over the video by the overlay filter.
//
// Only what the overlay needs is looked at: the file size and pixel-data
// offset of the 14-byte file header (their difference is the number of pixel
// bytes) and the width and height of the 40-byte information header. The
// pixels are read from offset 54 whatever the stored offset says; type, bits
// per pixel and compression are not checked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/types.h"

namespace zel {

struct FrameBitmap {
  std::vector<BYTE> pixels;  // width x height x 4 bytes, rows as stored (bottom row first for a positive height)
  int width = 0;
  int height = 0;            // the stored height's absolute value
};

// Nothing when the file cannot be opened or read, when its headers are cut
// short, when the pixel byte count (file size field minus pixel-data offset
// field) is negative or more than the file holds after its headers, when the
// width is not positive or the height is 0 or INT_MIN, or when the pixel bytes
// are fewer than width x |height| x 4.
std::optional<FrameBitmap> ReadFrameBitmap(const std::filesystem::path& path);

// The same reading on the bytes of a whole file held in memory.
std::optional<FrameBitmap> ReadFrameBitmap(std::span<const BYTE> file);

}  // namespace zel
