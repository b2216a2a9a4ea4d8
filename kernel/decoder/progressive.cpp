// Progressive frames (T.81 Annex G).
//
// A progressive frame sends its coefficients in several passes over the
// whole picture, so nothing can be shown before the last scan has arrived:
// every scan is entropy-decoded during BeginDecoding into whole-image stores,
// a DC and an AC store per component, and each MCU row is afterwards loaded
// from the stores instead of from the entropy-coded data. Symbols come from
// the same fast tables as in sequential frames.
//
// Every block a scan or the row loader touches is looked up through its
// store's grid and a block outside it fails the frame, so no scan script
// (a component named twice, odd sampling factors, more MCUs than the frame
// has) can reach past a store.
#include "kernel/decoder/internal/progressive.h"

#include <cstddef>

#include "kernel/decoder/internal/bitreader.h"
#include "kernel/decoder/internal/fasttable.h"
#include "platform/base/cpu.h"

namespace zel::decoder {

namespace {

// Coefficients are 16 bits wide; shifts and products wrap like the 32-bit
// integer arithmetic they stand for.
inline std::int16_t Wrap16(std::uint32_t v) { return static_cast<std::int16_t>(v); }
inline std::int16_t Scaled(int value, int al) { return Wrap16(static_cast<std::uint32_t>(value) << al); }

CoefficientStore* NewStore(DecoderState& s, int gridWidth, int gridHeight, int side) {
  auto* store = static_cast<CoefficientStore*>(AllocateFrameBlock(s, sizeof(CoefficientStore)));
  if (!store) return nullptr;
  store->gridWidth = gridWidth;
  store->gridHeight = gridHeight;
  store->blockWidth = store->blockHeight = side;
  store->blockSize = side * side * static_cast<int>(sizeof(std::int16_t));
  const std::size_t bytes = static_cast<std::size_t>(gridWidth) * static_cast<std::size_t>(gridHeight) *
                            static_cast<std::size_t>(store->blockSize);
  store->data = static_cast<std::int16_t*>(AllocateFrameBlock(s, bytes));
  return store->data ? store : nullptr;
}

inline std::int16_t* StoreBlock(const CoefficientStore& store, int x, int y) {
  if (x >= store.gridWidth || y >= store.gridHeight) return nullptr;
  const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(store.gridWidth) +
                            static_cast<std::size_t>(x);
  return store.data + index * static_cast<std::size_t>(store.blockWidth * store.blockHeight);
}

// T.81 G.1.1.1.1 / G.1.1.1.2: the checks a progressive scan header must pass.
// Steps past a block of component fc within an MCU: across its h x v blocks,
// then on to its next MCU column. With a single component, every block is
// an MCU of its own.
inline void NextBlock(const FrameComponent& fc, bool single, int& column, int& xOffset, int& yOffset) {
  if (single) {
    ++column;
  } else if (++xOffset == fc.h) {
    xOffset = 0;
    if (++yOffset == fc.v) {
      yOffset = 0;
      column += fc.h;
    }
  }
}

bool ScanIsValid(const DecoderState& s) {
  if (s.spectralStart > s.spectralEnd || s.spectralEnd > 63) return false;
  if (s.spectralStart == 0 && s.spectralEnd != 0) return false;
  if (s.spectralStart > 0 && s.scanComponentCount != 1) return false;
  return s.approxHigh == 0 || s.approxLow == s.approxHigh - 1;
}

struct ComponentTables {
  const std::int32_t* fast;
  const HuffmanDecodingTable* full;
};

// A symbol without extra bits: fast tables whose entry carries a value
// consumed those bits too, so their code length is taken back out.
inline int DecodeSymbol(BitReader& r, const ComponentTables& t, bool dc) {
  const std::int32_t e = t.fast[PeekBits(r, kFastBits)];
  if (!(e & kFastKnown)) return DecodeSymbolSlow(*t.full, r);
  const int symbol = FastSymbol(e);
  const int extra = e & kFastValue ? (dc ? symbol : symbol & 15) : 0;
  SkipBits(r, FastUsed(e) - extra);
  return symbol;
}

// Walks the blocks of the scan in MCU order (T.81 A.2), processing restarts,
// and hands each block's component and grid position to `block`.
template <class Block>
bool WalkScan(DecoderState& s, Block&& block) {
  int column[4] = {}, row[4] = {};
  const bool single = s.scanComponentCount == 1;
  BitReader r = s.bits;
  for (int mcuRow = 0; mcuRow < s.scanMcusPerColumn; ++mcuRow) {
    for (int& x : column) x = 0;
    for (int m = 0; m < s.scanMcusPerRow; ++m) {
      if (s.restartInterval) {
        if (s.restartsLeft == 0) {
          if (!ProcessRestart(s)) return false;
          r = s.bits;
        }
        --s.restartsLeft;
      }
      int xOffset = 0, yOffset = 0;
      for (int i = 0; i < s.blocksPerScanMcu; ++i) {
        const int c = s.blockMap[i];
        EnsureBits(s, r);
        if (!block(r, c, column[c] + xOffset, row[c] + yOffset)) return false;
        NextBlock(s.components[c], single, column[c], xOffset, yOffset);
      }
    }
    for (int i = 0; i < s.scanComponentCount; ++i) {
      const int c = s.scanComponents[i];
      row[c] += single ? 1 : s.components[c].v;
    }
  }
  s.bits = r;
  return true;
}

// G.1.2.1: the DC difference of each block, scaled by the point transform.
bool DecodeDcFirst(DecoderState& s) {
  ComponentTables tables[4] = {};
  for (int c = 0; c < s.componentCount; ++c)
    if (s.dcSlot[c] < 4) tables[c] = {s.fastTables[s.dcSlot[c]], s.huffTables[s.dcSlot[c]]};
  const int al = s.approxLow;
  return WalkScan(s, [&](BitReader& r, int c, int x, int y) {
    std::int16_t* entry = StoreBlock(*s.dcStores[c], x, y);
    if (!entry) return false;
    int diff;
    const std::int32_t e = tables[c].fast[PeekBits(r, kFastBits)];
    if (e & kFastValue) {
      SkipBits(r, FastUsed(e));
      diff = FastValue(e);
    } else {
      const int category = DecodeSymbol(r, tables[c], true);
      if (category > 15) return false;
      diff = category ? Extend(ReadBits(r, category), category) : 0;
    }
    s.lastDc[c] = static_cast<int>(static_cast<std::uint32_t>(s.lastDc[c]) + static_cast<std::uint32_t>(diff));
    *entry = Scaled(s.lastDc[c], al);
    return true;
  });
}

// G.1.2.1: one more bit of each block's DC value.
bool DecodeDcRefinement(DecoderState& s) {
  const std::int16_t bit = Wrap16(1u << s.approxLow);
  return WalkScan(s, [&](BitReader& r, int c, int x, int y) {
    std::int16_t* entry = StoreBlock(*s.dcStores[c], x, y);
    if (!entry) return false;
    if (ReadBits(r, 1)) *entry = static_cast<std::int16_t>(*entry | bit);
    return true;
  });
}

// G.1.2.2: the first approximation of one band, with end-of-band runs that
// leave whole blocks untouched.
bool DecodeAcFirst(DecoderState& s) {
  const int c0 = s.scanComponents[0];
  const ComponentTables t{s.fastTables[s.acSlot[c0]], s.huffTables[s.acSlot[c0]]};
  const int start = s.spectralStart, end = s.spectralEnd, al = s.approxLow;
  return WalkScan(s, [&](BitReader& r, int c, int x, int y) {
    std::int16_t* block = StoreBlock(*s.acStores[c], x, y);
    if (!block) return false;
    if (s.eobRun > 0) {
      --s.eobRun;
      return true;
    }
    for (int k = start; k <= end; ++k) {
      EnsureBits(s, r);
      const std::int32_t e = t.fast[PeekBits(r, kFastBits)];
      if (e & kFastValue) {
        k += FastSymbol(e) >> 4;
        if (k > 63) return false;
        SkipBits(r, FastUsed(e));
        block[kZigzag[k]] = Scaled(FastValue(e), al);
        continue;
      }
      const int rs = DecodeSymbol(r, t, false);
      const int run = rs >> 4, size = rs & 15;
      if (size) {
        k += run;
        if (k > 63) return false;
        block[kZigzag[k]] = Scaled(Extend(ReadBits(r, size), size), al);
      } else if (run == 15) {
        k += 15;
        if (k > 63) return false;
      } else {
        s.eobRun = (1 << run) - 1;
        if (run) s.eobRun += static_cast<int>(ReadBits(r, run));
        break;
      }
    }
    return true;
  });
}

// G.1.2.3: one more bit of every coefficient already non-zero (correction
// bits), and new coefficients of magnitude 1 at this bit.
bool DecodeAcRefinement(DecoderState& s) {
  const int c0 = s.scanComponents[0];
  const ComponentTables t{s.fastTables[s.acSlot[c0]], s.huffTables[s.acSlot[c0]]};
  const int start = s.spectralStart, end = s.spectralEnd;
  const int p1 = 1 << s.approxLow, m1 = -p1;
  const auto refine = [&](BitReader& r, std::int16_t& coefficient) {
    EnsureBits(s, r);
    if (ReadBits(r, 1) && (coefficient & p1) == 0)
      coefficient = Wrap16(static_cast<std::uint32_t>(coefficient) + static_cast<std::uint32_t>(coefficient > 0 ? p1 : m1));
  };
  return WalkScan(s, [&](BitReader& r, int c, int x, int y) {
    std::int16_t* block = StoreBlock(*s.acStores[c], x, y);
    if (!block) return false;
    int k = start;
    if (s.eobRun == 0) {
      for (; k <= end; ++k) {
        EnsureBits(s, r);
        const int rs = DecodeSymbol(r, t, false);
        int run = rs >> 4;
        const int size = rs & 15;
        if (size > 1) return false;
        if (size == 0 && run < 15) {
          s.eobRun = 1 << run;
          if (run) s.eobRun += static_cast<int>(ReadBits(r, run));
          break;
        }
        const int value = size ? (ReadBits(r, 1) ? p1 : m1) : 0;
        for (; k <= end; ++k) {
          std::int16_t& coefficient = block[kZigzag[k]];
          if (coefficient)
            refine(r, coefficient);
          else if (--run < 0)
            break;
        }
        if (value && k <= 63) block[kZigzag[k]] = static_cast<std::int16_t>(value);
      }
    }
    if (s.eobRun > 0) {
      for (; k <= end; ++k) {
        std::int16_t& coefficient = block[kZigzag[k]];
        if (coefficient) refine(r, coefficient);
      }
      --s.eobRun;
    }
    return true;
  });
}

}  // namespace

bool AllocateCoefficientStores(DecoderState& s) {
  for (int c = 0; c < s.componentCount; ++c) {
    // A one-component frame's MCU is a single block whatever sampling factors
    // its header names (T.81 A.2.2); sizing its grid by them would only let a
    // tiny header ask for gigabytes.
    const bool one = s.componentCount == 1;
    const int width = s.frameMcusPerRow * (one ? 1 : s.components[c].h);
    const int height = s.frameMcusPerColumn * (one ? 1 : s.components[c].v);
    s.dcStores[c] = NewStore(s, width, height, 1);
    if (!s.dcStores[c]) return false;
    s.acStores[c] = NewStore(s, width, height, 8);
    if (!s.acStores[c]) return false;
  }
  return true;
}

bool DecodeProgressiveScan(DecoderState& s) {
  if (!ScanIsValid(s)) return false;
  if (s.spectralStart == 0) return s.approxHigh == 0 ? DecodeDcFirst(s) : DecodeDcRefinement(s);
  return s.approxHigh == 0 ? DecodeAcFirst(s) : DecodeAcRefinement(s);
}

bool DequantiseBlockPlain(const std::int16_t* ac, const std::int16_t* quant, std::int16_t* out) {
  bool any = false;
  for (int k = 0; k < 64; ++k) {
    out[k] = Wrap16(static_cast<std::uint32_t>(ac[k]) * static_cast<std::uint32_t>(quant[k]));
    any |= ac[k] != 0;
  }
  return any;
}

// The row loader. Dequantisation multiplies the whole block at once: the
// zero coefficients above the last non-zero one stay zero, so this is the
// same as stopping there, and eight vector multiplies cost less than finding
// the place. The end position only tells the inverse transform whether the
// block is flat (DC only).
bool LoadMcuRow(DecoderState& s) {
  bool (*dequantise)(const std::int16_t*, const std::int16_t*, std::int16_t*) = DequantiseBlockPlain;
#if ZEL_SIMD_X86
  if (cpu::Has(cpu::kSse2)) dequantise = DequantiseBlockSse2;
#endif
  alignas(16) std::int16_t quant[4][64] = {};
  for (int c = 0; c < s.componentCount; ++c) {
    // A component without a defined table took part in no scan: all its
    // coefficients are zero, and so are their products.
    const int q = s.components[c].quantSelector;
    if (q > 3 || !s.quant[q]) continue;
    for (int k = 0; k < 64; ++k) quant[c][kZigzag[k]] = s.quant[q][k];
  }
  int column[4] = {};
  const bool single = s.componentCount == 1;
  int b = 0;
  for (int m = 0; m < s.scanMcusPerRow; ++m) {
    int xOffset = 0, yOffset = 0;
    for (int i = 0; i < s.blocksPerScanMcu; ++i, ++b) {
      const int c = s.blockMap[i];
      const int x = column[c] + xOffset, y = s.loaderRow[c] + yOffset;
      const std::int16_t* dc = StoreBlock(*s.dcStores[c], x, y);
      const std::int16_t* ac = StoreBlock(*s.acStores[c], x, y);
      if (!dc || !ac) return false;
      std::int16_t* out = s.rowBlocks[b];
      const bool any = dequantise(ac, quant[c], out);
      out[0] = Wrap16(static_cast<std::uint32_t>(*dc) * static_cast<std::uint32_t>(quant[c][0]));
      s.endPositions[b] = any ? 64 : 1;
      NextBlock(s.components[c], single, column[c], xOffset, yOffset);
    }
  }
  for (int c = 0; c < s.componentCount; ++c) s.loaderRow[c] += single ? 1 : s.components[c].v;
  return true;
}

}  // namespace zel::decoder
