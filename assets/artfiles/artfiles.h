// Reading the package's generated pictures back: BMP headers and YUY2
// colours. Used by the art checks, the preview writer and the fuzz target;
// every size is checked against the bytes at hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zel::art {

struct BmpPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;  // as stored: positive for rows stored bottom first
  int bitsPerPixel = 0;     // 24 or 32
  std::uint32_t pixelOffset = 0;
  std::size_t rowBytes = 0;  // stored row length, padded to four bytes
  std::span<const std::uint8_t> pixels;  // |height| rows of rowBytes
};

// Empty unless the bytes hold an uncompressed 24- or 32-bit BMP whose rows
// all lie inside `file` (at most 16384 pixels either way).
std::optional<BmpPicture> ParseBmp(std::span<const std::uint8_t> file);

struct Rgb {
  std::uint8_t r, g, b;
};
// BT.601 studio range, in the integer form the face tracker uses.
Rgb Yuy2ToRgb(int y, int u, int v);

// The whole file; empty when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path);

}  // namespace zel::art
