// Start of frame, frame and scan set-up, and the line loop.
#include <cstddef>
#include <cstring>

#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/internal/progressive.h"
#include "kernel/decoder/internal/sequential.h"

namespace zel::decoder {

namespace {

int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// Every field of the record back to zero. The row block pointers and end
// positions are set by the frame set-up for the blocks a frame uses, and the
// window bytes only count once filled, so those large areas are left alone.
void ResetState(DecoderState& s) {
  ReleaseFrameBlocks(s);
  std::memset(&s, 0, offsetof(DecoderState, window));
  std::memset(reinterpret_cast<BYTE*>(&s) + offsetof(DecoderState, bits), 0,
              offsetof(DecoderState, rowBlocks) - offsetof(DecoderState, bits));
  std::memset(reinterpret_cast<BYTE*>(&s) + offsetof(DecoderState, samples), 0,
              offsetof(DecoderState, fastTables) - offsetof(DecoderState, samples));
  s.cursor = s.window + kWindowGuard;
}

bool FindStartOfImage(DecoderState& s) {
  const int first = GetByte(s);
  int previous = GetByte(s);
  if (first == 0xFF && previous == 0xD8) return true;
  for (int i = 0; i < 511; ++i) {
    const int c = GetByte(s);
    if (previous == 0xFF && c == 0xD8) {
      const int next = GetByte(s);
      PushBack(s, static_cast<BYTE>(next));
      return next == 0xFF;
    }
    previous = c;
  }
  return false;
}

bool SetUpLayout(DecoderState& s) {
  if (s.componentCount == 1) {
    s.layout = 0;
    s.frameBlocksPerMcu = 1;
    s.mcuWidth = s.mcuHeight = 8;
    s.bytesPerPixel = 1;
    return true;
  }
  if (s.componentCount != 3) return false;
  for (int c = 1; c < 3; ++c)
    if (s.components[c].h != 1 || s.components[c].v != 1) return false;
  struct Layout {
    int h, v, code, blocks, width, height;
  };
  static constexpr Layout kLayouts[] = {
      {1, 1, 1, 3, 8, 8}, {2, 1, 2, 4, 16, 8}, {1, 2, 3, 4, 8, 16}, {2, 2, 4, 6, 16, 16}};
  for (const Layout& l : kLayouts) {
    if (s.components[0].h != l.h || s.components[0].v != l.v) continue;
    s.layout = l.code;
    s.frameBlocksPerMcu = l.blocks;
    s.mcuWidth = l.width;
    s.mcuHeight = l.height;
    s.bytesPerPixel = 4;
    return true;
  }
  return false;
}

bool SetUpFrameBuffers(DecoderState& s) {
  s.frameMcusPerRow = CeilDiv(s.width, s.mcuWidth);
  s.frameMcusPerColumn = CeilDiv(s.height, s.mcuHeight);
  s.lineBytes = (s.width + 15) / 16 * 16 * s.bytesPerPixel;
  s.line = static_cast<BYTE*>(AllocateFrameBlock(s, static_cast<std::size_t>(s.lineBytes) + 8));
  if (!s.line) return false;
  s.blocksPerRow = s.frameMcusPerRow * s.frameBlocksPerMcu;
  if (s.blocksPerRow > kMaxRowBlocks) return false;
  auto* area = static_cast<std::int16_t*>(AllocateFrameBlock(s, static_cast<std::size_t>(s.blocksPerRow) * 128 + 8));
  if (!area) return false;
  for (int b = 0; b < s.blocksPerRow; ++b) {
    s.rowBlocks[b] = area + 64 * b;
    s.endPositions[b] = 64;
  }
  s.samples = static_cast<BYTE*>(AllocateFrameBlock(s, static_cast<std::size_t>(s.blocksPerRow) * 64 + 8));
  if (!s.samples) return false;
  s.linesLeft = s.height;
  s.mcuLinesLeft = 0;
  return true;
}

// Block order of the scan (T.81 A.2). A scan whose MCUs would need more
// blocks than the frame's MCU row holds (a component listed twice) fails.
bool SetUpBlockOrder(DecoderState& s) {
  int hMax = 0, vMax = 0;
  for (int c = 0; c < s.componentCount; ++c) {
    if (s.components[c].h > hMax) hMax = s.components[c].h;
    if (s.components[c].v > vMax) vMax = s.components[c].v;
  }
  if (hMax == 0 || vMax == 0) return false;
  for (int c = 0; c < s.componentCount; ++c) {
    FrameComponent& fc = s.components[c];
    fc.widthBlocks = CeilDiv(CeilDiv(s.width * fc.h, hMax), 8);
    fc.heightBlocks = CeilDiv(CeilDiv(s.height * fc.v, vMax), 8);
  }
  if (s.scanComponentCount == 1) {
    const FrameComponent& fc = s.components[s.scanComponents[0]];
    s.scanMcusPerRow = fc.widthBlocks;
    s.scanMcusPerColumn = fc.heightBlocks;
    s.blocksPerScanMcu = 1;
    s.blockMap[0] = s.scanComponents[0];
  } else {
    s.scanMcusPerRow = CeilDiv(CeilDiv(s.width, 8), hMax);
    s.scanMcusPerColumn = CeilDiv(CeilDiv(s.height, 8), vMax);
    int n = 0;
    for (int i = 0; i < s.scanComponentCount; ++i) {
      const int c = s.scanComponents[i];
      const int blocks = s.components[c].h * s.components[c].v;
      if (n + blocks > kMaxBlocksPerMcu) return false;
      for (int j = 0; j < blocks; ++j) s.blockMap[n++] = c;
    }
    s.blocksPerScanMcu = n;
  }
  return s.scanMcusPerRow * s.blocksPerScanMcu <= s.blocksPerRow;
}

bool CheckScanTables(DecoderState& s) {
  for (int i = 0; i < s.scanComponentCount; ++i) {
    const int c = s.scanComponents[i];
    if (s.spectralStart == 0 && (s.dcSlot[c] > 3 || !s.huffCounts[s.dcSlot[c]])) return false;
    if (s.spectralEnd > 0 && (s.acSlot[c] > 7 || !s.huffCounts[s.acSlot[c]])) return false;
  }
  if (!BuildDecodingTables(s)) return false;
  for (int i = 0; i < s.scanComponentCount; ++i) {
    const int q = s.components[s.scanComponents[i]].quantSelector;
    if (q > 3 || !s.quant[q]) return false;
  }
  return true;
}

// 1 when a scan was set up, 0 when the frame has no further scan, -1 on failure.
int SetUpScan(DecoderState& s) {
  const int marker = ProcessMarkers(s);
  if (marker == 0xD9) return 0;
  if (marker != 0xDA || !ReadScanHeader(s)) return -1;
  if (!SetUpBlockOrder(s) || !CheckScanTables(s)) return -1;
  for (int& dc : s.lastDc) dc = 0;
  s.eobRun = 0;
  if (s.restartInterval) {
    s.restartsLeft = s.restartInterval;
    s.nextRestart = 0;
  }
  PrimeEntropyReader(s);
  return 1;
}

// A progressive frame: every scan into the coefficient stores, then the
// block order of the whole frame, which the row loader walks.
bool DecodeAllScans(DecoderState& s) {
  if (!AllocateCoefficientStores(s)) return false;
  for (;;) {
    const int scan = SetUpScan(s);
    if (scan == 0) break;
    // The header reader keeps no look-ahead to prime again: the next marker
    // search starts where the entropy reader stopped, at the marker it left
    // in place or in unread bytes of the scan, which the search skips.
    if (scan < 0 || !DecodeProgressiveScan(s)) return false;
  }
  s.scanComponentCount = s.componentCount;
  for (int c = 0; c < s.componentCount; ++c) s.scanComponents[c] = c;
  return SetUpBlockOrder(s);
}

}  // namespace

int StartFrame(DecoderState& s, const BYTE* src, std::uint32_t srcLength) {
  ResetState(s);
  s.input = src;
  s.inputLength = srcLength;
  if (!FindStartOfImage(s)) return -1;
  const int marker = ProcessMarkers(s);
  if (marker == 0xC2) s.progressive = 1;
  if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) return -1;
  return ReadFrameHeader(s) ? 0 : -1;
}

int BeginDecoding(DecoderState& s) {
  if (!SetUpLayout(s) || !SetUpFrameBuffers(s)) return -1;
  if (s.progressive ? !DecodeAllScans(s) : SetUpScan(s) != 1) return -1;
  s.ready = 1;
  return 0;
}

namespace {

// The step both line readers share: -1 failure, 1 done, 0 with *lineInRow set
// to the line's place in the MCU row now in the sample buffer.
int AdvanceLine(DecoderState& s, int* lineInRow) {
  if (!s.ready) return -1;
  if (s.linesLeft == 0) return 1;
  if (s.mcuLinesLeft == 0) {
    // The markers after a sequential frame's last row must read cleanly too;
    // a progressive frame has read all of its markers already.
    const bool loaded = s.progressive ? LoadMcuRow(s)
                                      : DecodeMcuRow(s) && (s.linesLeft > s.mcuHeight || ProcessMarkers(s) >= 0);
    if (!loaded) {
      s.ready = 0;
      return -1;
    }
    InverseTransformRow(s);
    s.mcuLinesLeft = s.mcuHeight;
  }
  *lineInRow = s.mcuHeight - s.mcuLinesLeft;
  --s.mcuLinesLeft;
  --s.linesLeft;
  return 0;
}

}  // namespace

int NextLine(DecoderState& s, const BYTE** line) {
  *line = nullptr;
  int lineInRow = 0;
  const int r = AdvanceLine(s, &lineInRow);
  if (r == 0 && s.layout == 2) {
    PackYuy2Line(s, lineInRow, s.line, static_cast<std::size_t>(s.frameMcusPerRow) * 32);
    *line = s.line;
  }
  return r;
}

int NextLineInto(DecoderState& s, BYTE* out, std::size_t bytes) {
  int lineInRow = 0;
  const int r = AdvanceLine(s, &lineInRow);
  if (r != 0) return r;
  if (s.layout != 2) return 2;
  PackYuy2Line(s, lineInRow, out, bytes);
  return 0;
}

}  // namespace zel::decoder
