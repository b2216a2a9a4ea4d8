/*
 * Turns stored bytes into picture data for callers that judge or show pictures. The header fields
 * are decoded byte by byte, checked against the buffer's length, and answered as a view of the
 * rows, not a copy, so the file's bytes must outlive the result.
 */
#include "assets/artfiles/artfiles.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace zel::art {
namespace {

// Low byte first, as BMP stores numbers. There is no bounds check: the caller makes sure `at + 1`
// is inside.
std::uint32_t Read16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
std::uint32_t Read32(std::span<const std::uint8_t> b, std::size_t at) { return Read16(b, at) | Read16(b, at + 2) << 16; }

constexpr std::int64_t kMaxSide = 16384;

}  // namespace

std::optional<BmpPicture> ParseBmp(std::span<const std::uint8_t> file) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  BmpPicture bmp;
  bmp.pixelOffset = Read32(file, 10);
  const std::uint32_t infoSize = Read32(file, 14);
  bmp.width = static_cast<std::int32_t>(Read32(file, 18));
  bmp.height = static_cast<std::int32_t>(Read32(file, 22));
  bmp.bitsPerPixel = static_cast<int>(Read16(file, 28));
  const std::uint32_t compression = Read32(file, 30);
  if (infoSize < 40 || compression != 0 || (bmp.bitsPerPixel != 24 && bmp.bitsPerPixel != 32)) return std::nullopt;
  // Widened before negating, as the lowest 32-bit height has no positive 32-bit counterpart.
  const std::int64_t w = bmp.width, h = bmp.height < 0 ? -static_cast<std::int64_t>(bmp.height) : bmp.height;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return std::nullopt;
  if (bmp.pixelOffset < 14 + infoSize || bmp.pixelOffset > file.size()) return std::nullopt;
  // Rounded up to four bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
  bmp.rowBytes = static_cast<std::size_t>((w * bmp.bitsPerPixel / 8 + 3) / 4 * 4);
  const std::size_t need = bmp.rowBytes * static_cast<std::size_t>(h);
  if (need > file.size() - bmp.pixelOffset) return std::nullopt;
  bmp.pixels = file.subspan(bmp.pixelOffset, need);
  return bmp;
}

Rgb Yuy2ToRgb(int y, int u, int v) {
  const int c = 298 * y - 4768, d = u - 128, e = v - 128;
  const auto clamp = [](int x) { return static_cast<std::uint8_t>(std::clamp(x >> 8, 0, 255)); };
  // Adding 128 rounds to nearest before the shift by 8.
  return {clamp(c + 409 * e + 128), clamp(c - 100 * d - 208 * e + 128), clamp(c + 516 * d + 128)};
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace zel::art
