// The BMP reader of the picture checks and previews on arbitrary bytes:
// whatever it accepts must have every row inside the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "assets/artfiles/artfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const auto bmp = zel::art::ParseBmp(std::span(data, size));
  if (!bmp) return 0;
  unsigned sum = 0;
  for (const std::uint8_t b : bmp->pixels) sum += b;  // touches every byte the reader vouched for
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
