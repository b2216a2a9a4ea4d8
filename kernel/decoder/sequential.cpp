// Sequential (baseline and extended) Huffman scan decoding, T.81 F.2.2.
//
// The block loop is the hot path of every frame: symbols come from the fast
// tables (with their extra bits when those fit the same lookup), the full
// procedure handles the rest, and each coefficient is multiplied by its
// quantisation entry as it is stored. A block is cleared whole only when its
// previous contents reached past the DC position; positions at or above the
// end position are zero by construction.
#include <cstring>

#include "kernel/decoder/internal/bitreader.h"
#include "kernel/decoder/internal/fasttable.h"
#include "kernel/decoder/internal/sequential.h"

namespace zel::decoder {

const std::uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

struct BlockPlan {
  const std::int32_t* dcFast;
  const std::int32_t* acFast;
  const HuffmanDecodingTable* dc;
  const HuffmanDecodingTable* ac;
  const std::int16_t* q;
  int* lastDc;
};

// Stored coefficients are 16 bits wide; the product wraps like the 32-bit
// integer arithmetic it stands for.
inline std::int16_t Dequantise(int value, std::int16_t q) {
  return static_cast<std::int16_t>(static_cast<std::uint32_t>(value) * static_cast<std::uint32_t>(q));
}

inline bool DecodeBlock(DecoderState& s, BitReader& r, const BlockPlan& p, std::int16_t* block, int& end) {
  EnsureBits(s, r);
  int diff;
  const std::int32_t dcEntry = p.dcFast[PeekBits(r, kFastBits)];
  if (dcEntry & kFastValue) {
    SkipBits(r, FastUsed(dcEntry));
    diff = FastValue(dcEntry);
  } else {
    int category;
    if (dcEntry & kFastKnown) {
      SkipBits(r, FastUsed(dcEntry));
      category = FastSymbol(dcEntry);
    } else {
      category = DecodeSymbolSlow(*p.dc, r);
    }
    if (category > 15) return false;
    diff = category ? Extend(ReadBits(r, category), category) : 0;
  }
  *p.lastDc = static_cast<int>(static_cast<std::uint32_t>(*p.lastDc) + static_cast<std::uint32_t>(diff));
  if (end > 1) std::memset(block, 0, 64 * sizeof(std::int16_t));
  block[0] = Dequantise(*p.lastDc, p.q[0]);

  int k = 1;
  while (k <= 63) {
    EnsureBits(s, r);
    const std::int32_t e = p.acFast[PeekBits(r, kFastBits)];
    if (e & kFastValue) {
      k += FastSymbol(e) >> 4;
      if (k > 63) return false;
      SkipBits(r, FastUsed(e));
      block[kZigzag[k]] = Dequantise(FastValue(e), p.q[k]);
      ++k;
      continue;
    }
    int rs;
    if (e & kFastKnown) {
      SkipBits(r, FastUsed(e));
      rs = FastSymbol(e);
    } else {
      rs = DecodeSymbolSlow(*p.ac, r);
    }
    const int run = rs >> 4, size = rs & 15;
    if (size) {
      if (k + run > 63) return false;
      k += run;
      block[kZigzag[k]] = Dequantise(Extend(ReadBits(r, size), size), p.q[k]);
      ++k;
    } else if (run == 15) {
      if (k + 15 > 63) return false;
      k += 16;
    } else {
      break;
    }
  }
  end = k;
  return true;
}

}  // namespace

// T.81 F.2.2.5 / B.2.1: the look-ahead is dropped and the marker searched in
// the bytes themselves, within 1,536 bytes.
bool ProcessRestart(DecoderState& s) {
  int budget = 1536;
  int c;
  do {
    if (budget-- == 0) return false;
    c = GetByte(s);
  } while (c != 0xFF);
  do {
    if (budget-- == 0) return false;
    c = GetByte(s);
  } while (c == 0xFF);
  if (c != 0xD0 + s.nextRestart) return false;
  for (int& dc : s.lastDc) dc = 0;
  s.eobRun = 0;
  s.restartsLeft = s.restartInterval;
  s.nextRestart = (s.nextRestart + 1) & 7;
  PrimeEntropyReader(s);
  return true;
}

bool DecodeMcuRow(DecoderState& s) {
  BlockPlan plans[kMaxBlocksPerMcu];
  for (int i = 0; i < s.blocksPerScanMcu; ++i) {
    const int c = s.blockMap[i];
    plans[i] = {s.fastTables[s.dcSlot[c]], s.fastTables[s.acSlot[c]], s.huffTables[s.dcSlot[c]],
                s.huffTables[s.acSlot[c]],  s.quant[s.components[c].quantSelector], &s.lastDc[c]};
  }
  BitReader r = s.bits;
  int b = 0;
  for (int m = 0; m < s.scanMcusPerRow; ++m) {
    if (s.restartInterval && s.restartsLeft == 0) {
      if (!ProcessRestart(s)) return false;
      r = s.bits;
    }
    for (int i = 0; i < s.blocksPerScanMcu; ++i, ++b) {
      if (!DecodeBlock(s, r, plans[i], s.rowBlocks[b], s.endPositions[b])) return false;
    }
    --s.restartsLeft;
  }
  s.bits = r;
  return true;
}

}  // namespace zel::decoder
