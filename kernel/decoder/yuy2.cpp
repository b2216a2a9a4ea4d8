// YUY2 packing of a 4:2:2 MCU row: per MCU the left and right luma blocks and
// one block of each chroma component give 16 pixels, Y0 U Y1 V per pair. The
// chroma is used as it is, each sample for its two pixels.
#include "kernel/decoder/internal/yuy2.h"

#include <cstring>

#include "kernel/decoder/internal/decoderstate.h"
#include "platform/base/cpu.h"

namespace zel::decoder {

void PackYuy2McusPlain(const BYTE* mcu, int mcus, BYTE* out) {
  for (int m = 0; m < mcus; ++m, mcu += 4 * 64) {
    // Pairs 0-3 take their luma from the left block, pairs 4-7 from the right.
    for (int p = 0; p < 8; ++p, out += 4) {
      const BYTE* luma = mcu + 64 * (p / 4) + 2 * (p % 4);
      out[0] = luma[0];
      out[1] = mcu[128 + p];
      out[2] = luma[1];
      out[3] = mcu[192 + p];
    }
  }
}

void PackYuy2Line(const DecoderState& s, int lineInRow, BYTE* out, std::size_t bytes) {
  const BYTE* mcu = s.samples + 8 * lineInRow;
  auto pack = PackYuy2McusPlain;
#if ZEL_SIMD_X86
  if (cpu::Has(cpu::kSse2)) pack = PackYuy2McusSse2;
#endif
  // Whole MCUs go straight to out; a last one that the line ends inside is
  // packed aside and only its part of the line copied.
  const int whole = static_cast<int>(bytes / 32);
  pack(mcu, whole, out);
  if (const std::size_t tail = bytes % 32) {
    BYTE last[32];
    pack(mcu + 256 * whole, 1, last);
    std::memcpy(out + 32 * static_cast<std::size_t>(whole), last, tail);
  }
}

}  // namespace zel::decoder
