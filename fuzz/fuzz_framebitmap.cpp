// The picture-frame reader on arbitrary bytes: whatever it accepts must be a
// picture whose every pixel byte lay inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/framebitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const auto frame = zel::ReadFrameBitmap(std::span<const BYTE>(data, size));
  if (!frame) return 0;
  const std::size_t need = static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) * 4;
  if (frame->width <= 0 || frame->height <= 0 || frame->pixels.size() != need || need > size - 54) std::abort();
  unsigned sum = 0;
  for (const BYTE b : frame->pixels) sum += b;
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
