// Inverse transform of an MCU row (the separable 8-point LL&M inverse DCT with
// 13 fractional bits and 2 extra bits between the passes).
//
// A block whose coefficients end at the DC position transforms to one flat
// value, ((16-bit 4 * DC + 16) >> 5) + 128, exactly what both passes give
// for it; such blocks are filled directly. The others go through the widest
// transform allowed: two blocks at a time with AVX2, one with SSE2, else the
// plain one below, which every vector path matches byte for byte.
#include <cstring>

#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/internal/idct.h"
#include "platform/base/cpu.h"

namespace zel::decoder {

namespace {

using U = std::uint32_t;

// 13 fractional bits: 0.298631336, 0.390180644, 0.541196100, 0.765366865,
// 0.899976223, 1.175875602, 1.501321110, 1.847759065, 1.961570560,
// 2.053119869, 2.562915447, 3.072711026 times 8,192, rounded.
constexpr U c1 = 2446, c2 = 3196, c3 = 4433, c4 = 6270, c5 = 7373, c6 = 9633, c7 = 12299, c8 = 15137, c9 = 16069,
            c10 = 16819, c11 = 20995, c12 = 25172;

// One 8-point pass over x[0], x[step], ..., x[7 * step]. The sums wrap at 32
// bits as the vector multiply-adds do (unsigned arithmetic wraps the same in
// any order), so the plain and the vector paths agree on any input.
// `round` is added to every output.
void Pass(const std::int16_t* x, int step, U round, U y[8]) {
  U in[8];
  for (int k = 0; k < 8; ++k) in[k] = static_cast<U>(static_cast<std::int32_t>(x[k * step]));
  const U z1 = (in[2] + in[6]) * c3;
  const U t2 = z1 - in[6] * c8, t3 = z1 + in[2] * c4;
  const U t0 = (in[0] + in[4]) * 8192 + round, t1 = (in[0] - in[4]) * 8192 + round;
  const U e0 = t0 + t3, e3 = t0 - t3, e1 = t1 + t2, e2 = t1 - t2;
  const U z5 = (in[7] + in[3] + in[5] + in[1]) * c6;
  const U z17 = (in[7] + in[1]) * c5, z53 = (in[5] + in[3]) * c11;
  const U z3 = z5 - (in[7] + in[3]) * c9, z4 = z5 - (in[5] + in[1]) * c2;
  const U o0 = in[7] * c1 - z17 + z3, o1 = in[5] * c10 - z53 + z4;
  const U o2 = in[3] * c12 - z53 + z3, o3 = in[1] * c7 - z17 + z4;
  y[0] = e0 + o3, y[7] = e0 - o3, y[1] = e1 + o2, y[6] = e1 - o2;
  y[2] = e2 + o1, y[5] = e2 - o1, y[3] = e3 + o0, y[4] = e3 - o0;
}

void FillFlat(const std::int16_t* block, BYTE* out) {
  const int dc = static_cast<std::int16_t>(static_cast<std::uint32_t>(block[0]) * 4u);
  const int v = ((dc + 16) >> 5) + 128;
  std::memset(out, v < 0 ? 0 : v > 255 ? 255 : v, 64);
}

}  // namespace

void TransformBlockPlain(const std::int16_t* block, BYTE* out) {
  std::int16_t rows[64];
  U y[8];
  // Rows: (y + 1,024) >> 11 kept as 16 bits, bits 11-26 of the sum.
  for (int r = 0; r < 8; ++r) {
    Pass(block + 8 * r, 1, 1024, y);
    for (int k = 0; k < 8; ++k) rows[8 * r + k] = static_cast<std::int16_t>(static_cast<std::int32_t>(y[k]) >> 11);
  }
  // Columns: (y + 131,072) >> 18 lies in -8,192..8,191, so adding 128 cannot
  // wrap where the vector paths add in 16 bits.
  for (int c = 0; c < 8; ++c) {
    Pass(rows + c, 8, 131072, y);
    for (int k = 0; k < 8; ++k) {
      const int v = (static_cast<std::int32_t>(y[k]) >> 18) + 128;
      out[8 * k + c] = static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void InverseTransformRow(DecoderState& s) {
  void (*single)(const std::int16_t*, BYTE*) = TransformBlockPlain;
  void (*pair)(const std::int16_t*, const std::int16_t*, BYTE*, BYTE*) = nullptr;
#if ZEL_SIMD_X86
  const std::uint32_t allowed = cpu::Flags();
  if (cpu::Has(allowed, cpu::kSse2)) single = TransformBlockSse2;
  if (cpu::Has(allowed, cpu::kAvx2)) pair = TransformPairAvx2;
#endif
  int pending = -1;
  for (int b = 0; b < s.blocksPerRow; ++b) {
    BYTE* out = s.samples + 64 * b;
    if (s.endPositions[b] <= 1) {
      FillFlat(s.rowBlocks[b], out);
    } else if (!pair) {
      single(s.rowBlocks[b], out);
    } else if (pending < 0) {
      pending = b;
    } else {
      pair(s.rowBlocks[pending], s.rowBlocks[b], s.samples + 64 * pending, out);
      pending = -1;
    }
  }
  if (pending >= 0) single(s.rowBlocks[pending], s.samples + 64 * pending);
}

}  // namespace zel::decoder
