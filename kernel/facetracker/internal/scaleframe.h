// The YUY2 scaler's vector kernel and the plan it works from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::facetracker {

// 32 output pixels (64 bytes) picked from a 128-byte window of the source
// line: per output byte its two source bytes (inside the window) and its
// pixel's two percentage weights. The weights are in the order in which
// 16-bit lanes unpack from bytes within 128-bit lanes: the low eight bytes of
// each 16-byte lane first (weight index 8 lane + byte), then the high eight
// (32 + 8 lane + byte - 8); WeightSlot gives the place. `ok` is false where a
// block's sources span more than the window; such blocks take the plain path.
struct ScaleBlock {
  bool ok = false;
  int window = 0;
  std::uint64_t loadLow = 0, loadHigh = 0;  // the window's bytes inside the line
  alignas(64) std::uint8_t pickA[64], pickB[64];
  alignas(64) std::uint16_t weightA[64], weightB[64];
};

constexpr int WeightSlot(int outputByte) {
  const int lane = outputByte / 16, byte = outputByte % 16;
  return byte < 8 ? 8 * lane + byte : 32 + 8 * lane + byte - 8;
}

// Converts blocks[from], blocks[from + 1], ... while they are ok and before
// `to`, block b into out + 64 b, on AVX-512 VBMI (only call where
// zel::cpu::Has(kAvx512Bw | kAvx512Vbmi)); answers the first block left.
std::size_t ConvertBlocksAvx512Vbmi(const unsigned char* line, unsigned char* out, const ScaleBlock* blocks,
                                    std::size_t from, std::size_t to);

}  // namespace zel::facetracker
