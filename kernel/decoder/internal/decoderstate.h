// The decoder's one state record and the stages that share it.
//
// The record is allocated once when the library loads and reused by every
// frame; everything a frame needs beyond it comes from the per-frame pool of
// 100 slots and goes back in one sweep at the end of the call. The stages
// (input and bit readers, markers, Huffman tables, sequential scan decoding,
// inverse transform, YUY2 packing) each live in their own file and talk only
// through this record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace zel::decoder {

inline constexpr int kAllocationSlots = 100;
inline constexpr int kMaxRowBlocks = 6144;
inline constexpr int kMaxBlocksPerMcu = 10;
inline constexpr int kWindowGuard = 128;
inline constexpr int kWindowData = 4096;
inline constexpr int kMaxDimension = 8192;
// Bits looked at by the derived fast tables; the decoding tables' direct
// lookup looks at 8 and leaves longer codes to the tree.
inline constexpr int kFastBits = 10;

// One Huffman slot's decoding table, 3,328 bytes from the frame pool.
struct HuffmanDecodingTable {
  std::int32_t lookup[256];      // >= 0: symbol of a code of at most 8 bits; < 0: tree node
  std::uint8_t codeLength[256];  // per symbol
  std::int32_t tree[512];        // node n: successors in [-n] (bit 0) and [-n - 1] (bit 1)
};
static_assert(sizeof(HuffmanDecodingTable) == 3328);

struct FrameComponent {
  int h, v, quantSelector, id, widthBlocks, heightBlocks;
};

// A progressive frame's whole-image coefficients of one component: one record
// and one data area from the frame pool. Block (x, y) starts at
// data + (y * gridWidth + x) * blockSize bytes; a block outside the grid fails
// the frame.
struct CoefficientStore {
  std::int16_t* data;
  int gridWidth, gridHeight;  // in blocks
  int blockWidth, blockHeight;  // in coefficients: 1 x 1 (DC) or 8 x 8 (AC)
  int blockSize;  // bytes
};

// The Huffman bit readers' look-ahead: a 64-bit buffer, valid bits at the top.
// `ones` is set once the entropy reader reached a marker or the end of the
// input: from then on it feeds 1-bits and leaves the input where it is.
struct BitReader {
  std::uint64_t buffer;
  int bitsLeft;
  int ones;
};

struct DecoderState {
  // Frame geometry and kind.
  int width, height;
  int progressive;
  // Huffman specifications: slot = class * 4 + number; counts[1..16], symbols.
  std::uint8_t* huffCounts[8];
  std::uint8_t* huffSymbols[8];
  // Quantisation tables in stream (zigzag) order.
  std::int16_t* quant[4];
  int layout;
  int componentCount;
  FrameComponent components[4];
  // Current scan.
  int scanComponentCount;
  int scanComponents[4];
  int dcSlot[4], acSlot[4];
  int spectralStart, spectralEnd, approxLow, approxHigh;
  int mcuWidth, mcuHeight, blocksPerScanMcu, blocksPerRow, scanMcusPerRow, scanMcusPerColumn;
  int blockMap[kMaxBlocksPerMcu];
  int linesLeft, mcuLinesLeft, lineBytes, bytesPerPixel;
  // The per-frame pool.
  void* slots[kAllocationSlots];
  HuffmanDecodingTable* huffTables[8];
  // Progressive coefficient stores and loader rows.
  CoefficientStore* dcStores[4];
  CoefficientStore* acStores[4];
  int eobRun;
  int loaderRow[4];
  // Input window.
  BYTE* cursor;
  int windowLeft;
  int paddingToggle;
  BYTE endOfInput;
  alignas(16) BYTE window[kWindowGuard + kWindowData + kWindowGuard];
  BitReader bits;
  // Restarts.
  int restartInterval, restartsLeft, nextRestart;
  int frameMcusPerRow, frameBlocksPerMcu, frameMcusPerColumn;
  int lastDc[4];
  std::int16_t* rowBlocks[kMaxRowBlocks];
  int endPositions[kMaxRowBlocks];
  BYTE* samples;
  BYTE* line;
  alignas(16) std::int16_t scratch[64];
  BYTE ready;
  // Input source.
  std::uint32_t inputPosition;
  const BYTE* input;
  std::uint32_t inputLength;
  // Derived per scan from the decoding tables (see huffman.cpp).
  std::int32_t fastTables[8][1 << kFastBits];
};

// Natural-order index of each zigzag position (T.81 Figure A.6).
extern const std::uint8_t kZigzag[64];

// The per-frame pool: n zero-filled bytes, 8-aligned; null when no slot or no memory.
void* AllocateFrameBlock(DecoderState& s, std::size_t n);
void ReleaseFrameBlocks(DecoderState& s);

// 0, or -1 on failure.
int StartFrame(DecoderState& s, const BYTE* src, std::uint32_t srcLength);
// 0, or -1 on failure. Sets the ready flag.
int BeginDecoding(DecoderState& s);
// -1 failure, 1 done, 0 with *line set to the line (null for layouts that
// produce no lines).
int NextLine(DecoderState& s, const BYTE** line);
// The same step with the line packed straight into out, its first `bytes`
// bytes only (at most the line buffer's): 0 when packed, 2 for layouts that
// produce no lines (out untouched), -1 failure, 1 done.
int NextLineInto(DecoderState& s, BYTE* out, std::size_t bytes);

// Input reader (inputreader.cpp).
int GetByte(DecoderState& s, bool* padding = nullptr);
void PushBack(DecoderState& s, BYTE b);
void PrimeEntropyReader(DecoderState& s);
// Fills the entropy reader's buffer to at least 57 bits (slow path included).
void RefillEntropy(DecoderState& s, BitReader& r);

// Markers (markers.cpp). Returns the marker code handed back to the caller,
// or -1 on failure.
int ProcessMarkers(DecoderState& s);
bool ReadFrameHeader(DecoderState& s);
bool ReadScanHeader(DecoderState& s);

// Huffman tables (huffman.cpp): builds every defined slot's decoding table,
// and the derived fast tables of the slots the current scan decodes with.
bool BuildDecodingTables(DecoderState& s);
// One symbol by the decoding tables alone (lookup, then the tree), for codes
// the fast tables do not resolve; r has >= 16 bits.
int DecodeSymbolSlow(const HuffmanDecodingTable& t, BitReader& r);

// Restart processing between MCUs (sequential.cpp): false on a wrong or
// missing marker. Drops the entropy reader's look-ahead and primes it again.
bool ProcessRestart(DecoderState& s);

// Inverse transform and packing (idct.cpp, yuy2.cpp).
void InverseTransformRow(DecoderState& s);
// The first `bytes` bytes of line lineInRow of the MCU row; nothing past them
// is written, so a picture's last line may end where the caller's buffer does.
void PackYuy2Line(const DecoderState& s, int lineInRow, BYTE* out, std::size_t bytes);

}  // namespace zel::decoder
