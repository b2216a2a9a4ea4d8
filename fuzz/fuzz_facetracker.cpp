// The face tracker's two entries with any size and command the caller may
// pass, on frames of exactly the size it describes, on any tier of vector
// paths.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/facetracker/facetracker.h"
#include "platform/base/cpu.h"

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

// Each input runs on one tier of vector paths, picked from a checksum of its
// bytes (so that a reproduced input runs where it failed, and mutations walk
// every tier); the plain tier is among them.
void UseTierOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + data[i];
  constexpr std::size_t kCount = std::size(zel::cpu::kTiers);
  zel::cpu::SetMask(zel::cpu::kTiers[sum % kCount].mask);
}

const std::uint32_t kWidths[] = {640, 352, 320, 176, 160, 800, 1280, 2560, 1024, 2, 6, 30, 64, 96};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loaded = DllInitialize(u"") == STATUS_SUCCESS;
  if (!loaded) return 0;
  UseTierOf(data, size);
  Reader r{data, size};
  const int calls = 1 + r.Byte() % 4;
  for (int call = 0; call < calls; ++call) {
    const std::uint8_t kind = r.Byte();
    const std::uint32_t command = r.Byte() | (kind & 0x80 ? static_cast<std::uint32_t>(r.Byte()) << 8 : 0);
    const std::uint32_t width = kind & 0x40 ? kWidths[r.Byte() % std::size(kWidths)] : r.Byte() % 80;
    std::uint32_t height = 1 + r.Byte() % (width > 400 ? 6 : 60);
    // Now and then a whole large frame: the YUY2 entry's own buffer for it,
    // the image entry's scaled-down tracking.
    if ((kind & 0x20) && width >= 1280) height = r.Byte() % 2 ? 1080 : 720;
    const std::uint32_t dstWidth = kWidths[r.Byte() % std::size(kWidths)];
    const std::uint32_t dstHeight = r.Byte() % 8;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(width) * height * 2);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = r.n ? data[i % size] ^ static_cast<std::uint8_t>(i) : 0;
    if (command == 10) {
      std::vector<std::uint8_t> dst(static_cast<std::size_t>(dstWidth) * dstHeight * 2);
      FaceTracker(src.data(), dst.data(), height, width, dstHeight, dstWidth, command);
    } else if (kind & 1) {
      FaceTracker(src.data(), src.data(), height, width, height, width, command);
    } else {
      // The image entry on a BGR image with padded rows.
      const int step = static_cast<int>(width) * 3 + (kind & 6);
      std::vector<char> bgr(static_cast<std::size_t>(step) * height + 1);
      if (!src.empty()) std::memcpy(bgr.data(), src.data(), std::min(bgr.size(), src.size()));
      zel::IplImage h{};
      h.nSize = sizeof h;
      h.nChannels = 3;
      h.depth = zel::kIplDepth8U;
      h.width = static_cast<int>(width);
      h.height = static_cast<int>(height);
      h.widthStep = step;
      h.imageData = bgr.data();
      FaceTracker(&h, static_cast<int>(command));
    }
  }
  return 0;
}
