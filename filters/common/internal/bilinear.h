// What the bilinear scaler's row kernels share: the plan of the columns (as
// plain pointers into the plan's storage) and one job of output rows.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace zel::bilinear {

// The columns of a plan. The loops work on output bytes rather than pixels:
// byte j of a row belongs to pixel j / bpp, channel j % bpp.
struct Columns {
  int bytes = 0;  // output bytes per row
  int bpp = 0;
  const int* off0 = nullptr;   // per output byte: source byte of column c0
  const int* off1 = nullptr;   // ... of column c1
  const int* pixel = nullptr;  // per output byte: its pixel
  // Per group of 16 output bytes: whether one 16-byte source window serves
  // it, and where that window starts.
  const std::uint8_t* groupOk = nullptr;
  const int* window = nullptr;
  // Per quad of 4 output bytes (16 bytes each): the shuffle that makes its
  // (c0, c1) pairs out of the window, and the one that spreads its pixels'
  // weights over its bytes (a quad never spans more than two pixels), which
  // start at pixel weightPixel[q].
  const std::uint8_t* pairMask = nullptr;
  const int* weightPixel = nullptr;
  const std::uint8_t* weightMask = nullptr;
  // For AVX2, two neighbouring groups side by side (group 2p in the low lane,
  // 2p + 1 in the high): per pair p and quad l, the two quads' masks (32
  // bytes each, at 32 (4p + l)).
  const std::uint8_t* pairMask2 = nullptr;
  const std::uint8_t* weightMask2 = nullptr;
  // For AVX-512, blocks of 64 output bytes from one 64-byte window of each
  // source row: whether the window serves the block, where it starts, which
  // of its bytes lie inside the row, and per 16-byte quarter the byte picks
  // of its (c0, c1) pairs (64 bytes each).
  const std::uint8_t* blockOk = nullptr;
  const int* blockWindow = nullptr;
  const std::uint64_t* blockLoad = nullptr;
  const std::uint8_t* quarterMask = nullptr;
};

// One or two output rows drawn from the same two source rows. Weights are
// 16-bit pairs, w00|w01 for row a and w10|w11 for row b (each at most 1024):
// per output pixel always (one spare word at the end), and when perByte also
// per output byte in the layout of the plan's spread function.
struct RowJob {
  const BYTE* a;
  const BYTE* b;
  BYTE* out[2];
  int rows;
  bool perByte;
  const std::uint32_t* pixelWeights[4];  // output row 0's for rows a and b, then row 1's
  const std::uint32_t* byteWeights[4];
};

using RowsFn = void (*)(const Columns&, const RowJob&);
using SpreadFn = void (*)(const Columns&, const std::uint32_t* perPixel, std::uint32_t* perByte);
using RowWeightsFn = void (*)(const float* u, int dw, float v, std::uint32_t* wa, std::uint32_t* wb);

void RowsSsse3(const Columns& c, const RowJob& job);
void SpreadSsse3(const Columns& c, const std::uint32_t* perPixel, std::uint32_t* perByte);
void RowsAvx2(const Columns& c, const RowJob& job);
void SpreadPairsAvx2(const Columns& c, const std::uint32_t* perPixel, std::uint32_t* perPair);
void RowsAvx512(const Columns& c, const RowJob& job);
void RowWeightsDoubleAvx512(const float* u, int dw, float v, std::uint32_t* wa, std::uint32_t* wb);
void RowWeightsFloatAvx512(const float* u, int dw, float v, std::uint32_t* wa, std::uint32_t* wb);

}  // namespace zel::bilinear
