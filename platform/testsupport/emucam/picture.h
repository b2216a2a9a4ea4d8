// The emulated camera's picture, shared by the emulator and the tests that
// check what reached a program: a frame is a pure function of its sensor
// sequence number, so a test can compute what any frame should look like.
//
// Layout, chosen to survive 4:2:2 JPEG at any quality a camera uses: the top
// three quarters are eight flat vertical colour bars with a grey block moving
// 8 pixels to the right per frame; the bottom quarter is sixteen black/white
// cells spelling the sequence number in binary, most significant bit left,
// so a decoded frame tells which sensor frame it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

struct EmucamColor {
  uint8_t b, g, r;
};

// The eight bars at 75 % (a camera never gives full-scale white in its flat areas).
inline constexpr EmucamColor kEmucamBars[8] = {
    {191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
    {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {16, 16, 16}};
inline constexpr EmucamColor kEmucamBlock = {128, 128, 128};
inline constexpr EmucamColor kEmucamBitOn = {235, 235, 235};
inline constexpr EmucamColor kEmucamBitOff = {16, 16, 16};
inline constexpr int kEmucamSequenceBits = 16;

// Where the moving block is in frame `sequence` of a width x height picture.
struct EmucamBlock {
  int x, y, width, height;
};
inline EmucamBlock EmucamBlockAt(uint32_t sequence, int width, int height) {
  EmucamBlock block{0, height / 4, width / 8, height / 4};
  const int travel = width - block.width;
  if (travel > 0) {
    block.x = static_cast<int>((static_cast<uint64_t>(sequence) * 8) % static_cast<uint64_t>(travel));
  }
  return block;
}

// The colour of one pixel; RenderEmucamFrame is this over the whole picture.
inline EmucamColor EmucamPixel(uint32_t sequence, int width, int height, int x, int y) {
  if (y >= height - height / 4) {
    const int cell = x * kEmucamSequenceBits / (width > 0 ? width : 1);
    const bool on = (sequence >> (kEmucamSequenceBits - 1 - cell)) & 1u;
    return on ? kEmucamBitOn : kEmucamBitOff;
  }
  const EmucamBlock block = EmucamBlockAt(sequence, width, height);
  if (x >= block.x && x < block.x + block.width && y >= block.y && y < block.y + block.height) {
    return kEmucamBlock;
  }
  return kEmucamBars[x * 8 / (width > 0 ? width : 1)];
}

// Frame `sequence` as packed BGR, 3 * width bytes a row, top row first.
// Empty when a dimension is not positive.
inline std::vector<uint8_t> RenderEmucamFrame(uint32_t sequence, int width, int height) {
  std::vector<uint8_t> bgr;
  if (width <= 0 || height <= 0) {
    return bgr;
  }
  bgr.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  // One row is built per band (bars, block rows, bit cells) and copied down,
  // so a 1080p frame costs a few row fills rather than two million calls.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  const size_t stride = row.size();
  int built_for = -1;  // 0 plain bars, 1 bars with block, 2 bits
  const EmucamBlock block = EmucamBlockAt(sequence, width, height);
  for (int y = 0; y < height; ++y) {
    const int band = y >= height - height / 4 ? 2 : (y >= block.y && y < block.y + block.height ? 1 : 0);
    if (band != built_for) {
      for (int x = 0; x < width; ++x) {
        const EmucamColor c = EmucamPixel(sequence, width, height, x, y);
        row[static_cast<size_t>(x) * 3] = c.b;
        row[static_cast<size_t>(x) * 3 + 1] = c.g;
        row[static_cast<size_t>(x) * 3 + 2] = c.r;
      }
      built_for = band;
    }
    std::copy(row.begin(), row.end(), bgr.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * stride));
  }
  return bgr;
}

}  // namespace zel
