// Marker search and marker segments (T.81 B.2, B.3).
//
// Every length and count read here is checked before it sizes anything, and
// the tables a segment defines live in frame-pool blocks of fixed size, so a
// hostile segment can fail the frame but never reach outside its block.
#include "kernel/decoder/internal/decoderstate.h"

namespace zel::decoder {

namespace {

int Read8(DecoderState& s) { return GetByte(s); }

int Read16(DecoderState& s) {
  // The high byte is read in its own statement because the operands of | have no fixed evaluation
  // order, and two GetByte calls in one expression could swap the bytes.
  const int hi = GetByte(s);
  return hi << 8 | GetByte(s);
}

// One segment may define several tables in a row. The length counts its own two bytes, so what
// remains after subtracting them is table data, and each pass takes 17 + sum bytes off it.
bool ReadHuffmanTables(DecoderState& s) {
  int length = Read16(s);
  if (length < 2) return false;
  length -= 2;
  while (length > 0) {
    const int classAndNumber = Read8(s);
    std::uint8_t counts[17] = {};
    int sum = 0;
    for (int i = 1; i <= 16; ++i) {
      counts[i] = static_cast<std::uint8_t>(Read8(s));
      sum += counts[i];
    }
    // Checked before anything is stored: at most 255 symbols fit the 256-byte block, and the table
    // must lie wholly inside the segment.
    if (sum > 255 || length < 17 + sum) return false;
    // DC tables start at slot 0 and AC tables at slot 4, so 0x11 (AC, number 1) gives 4 + 1 = 5.
    // ReadScanHeader adds the same 4 to its AC selectors.
    const int slot = (classAndNumber & 0x10 ? 4 : 0) + (classAndNumber & 0x0F);
    if (slot > 7) return false;
    // A table defined again overwrites the blocks it already has, so repeated definitions take no
    // more pool.
    if (!s.huffCounts[slot]) {
      s.huffCounts[slot] = static_cast<std::uint8_t*>(AllocateFrameBlock(s, 17));
      s.huffSymbols[slot] = static_cast<std::uint8_t*>(AllocateFrameBlock(s, 256));
      if (!s.huffCounts[slot] || !s.huffSymbols[slot]) return false;
    }
    for (int i = 0; i <= 16; ++i) s.huffCounts[slot][i] = counts[i];
    for (int i = 0; i < sum; ++i) s.huffSymbols[slot][i] = static_cast<std::uint8_t>(Read8(s));
    length -= 17 + sum;
  }
  return true;
}

bool ReadQuantisationTables(DecoderState& s) {
  int length = Read16(s);
  if (length < 2) return false;
  length -= 2;
  while (length > 0) {
    const int precisionAndNumber = Read8(s);
    const int number = precisionAndNumber & 0x0F;
    const bool wide = (precisionAndNumber >> 4) != 0;
    if (number > 3) return false;
    // One selector byte plus 64 entries of one or two bytes: 65 or 129.
    if (length < (wide ? 129 : 65)) return false;
    if (!s.quant[number]) {
      s.quant[number] = static_cast<std::int16_t*>(AllocateFrameBlock(s, 64 * sizeof(std::int16_t)));
      if (!s.quant[number]) return false;
    }
    // Entries keep the zigzag order they arrive in; LoadMcuRow reorders them, while DecodeBlock
    // indexes them by scan position. A wide entry above 32767 turns negative here, which leaves
    // the low 16 bits of its products unchanged.
    for (int k = 0; k < 64; ++k) s.quant[number][k] = static_cast<std::int16_t>(wide ? Read16(s) : Read8(s));
    length -= wide ? 129 : 65;
  }
  return true;
}

bool ReadRestartInterval(DecoderState& s) {
  if (Read16(s) != 4) return false;
  // Zero switches restarts off, since the scan loops test the interval first.
  s.restartInterval = Read16(s);
  return true;
}

bool SkipSegment(DecoderState& s) {
  const int length = Read16(s);
  if (length < 2) return false;
  // Starts at 2 because the length includes its own two bytes, already read.
  for (int i = 2; i < length; ++i) GetByte(s);
  return true;
}

// The next marker code: bytes up to 0xFF, fill bytes 0xFF skipped, and a
// stuffed 0x00 resumes the search. Past the input the padding ends it.
int FindMarker(DecoderState& s) {
  for (;;) {
    int c;
    do c = GetByte(s);
    while (c != 0xFF);
    do c = GetByte(s);
    while (c == 0xFF);
    if (c != 0x00) return c;
  }
}

}  // namespace

// Consumes table and skippable segments itself and returns at the first marker the caller must act
// on, with the reader just past its code, where the header readers expect the length. A bad
// segment gives -1.
int ProcessMarkers(DecoderState& s) {
  for (;;) {
    const int marker = FindMarker(s);
    switch (marker) {
      case 0xC4:
        if (!ReadHuffmanTables(s)) return -1;
        break;
      case 0xDB:
        if (!ReadQuantisationTables(s)) return -1;
        break;
      case 0xDD:
        if (!ReadRestartInterval(s)) return -1;
        break;
      case 0xCC:  // arithmetic coding conditioning
      case 0x01:
      case 0xC8:
      // Restart markers within a scan are consumed by ProcessRestart; one met here fails the
      // frame.
      case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
        return -1;
      case 0xC0: case 0xC1: case 0xC2: case 0xC3:
      case 0xC5: case 0xC6: case 0xC7:
      case 0xC9: case 0xCA: case 0xCB:
      case 0xCD: case 0xCE: case 0xCF:
      case 0xD8: case 0xD9: case 0xDA:
        return marker;
      default:
        if (!SkipSegment(s)) return -1;
        break;
    }
  }
}

bool ReadFrameHeader(DecoderState& s) {
  const int length = Read16(s);
  if (Read8(s) != 8) return false;
  s.height = Read16(s);
  s.width = Read16(s);
  if (s.height < 1 || s.height > kMaxDimension || s.width < 1 || s.width > kMaxDimension) return false;
  s.componentCount = Read8(s);
  // The count is bounded before the loop uses it as an index limit. Three components need a length
  // of 8 + 9 = 17.
  if (s.componentCount >= 5 || length != 8 + 3 * s.componentCount) return false;
  for (int i = 0; i < s.componentCount; ++i) {
    FrameComponent& c = s.components[i];
    c.id = Read8(s);
    const int sampling = Read8(s);
    // Horizontal factor in the high nibble, vertical in the low: 0x21 means h = 2, v = 1.
    c.h = sampling >> 4;
    c.v = sampling & 0x0F;
    c.quantSelector = Read8(s);
  }
  return true;
}

bool ReadScanHeader(DecoderState& s) {
  const int length = Read16(s);
  const int n = Read8(s);
  if (n < 1 || n > 4 || length != 6 + 2 * n) return false;
  s.scanComponentCount = n;
  for (int i = 0; i < n; ++i) {
    const int id = Read8(s);
    const int selectors = Read8(s);
    // Scan components are named by id, but the slots are stored by frame position; the first
    // component with a matching id wins, and an unknown id fails the scan.
    int index = -1;
    for (int c = 0; c < s.componentCount && index < 0; ++c)
      if (s.components[c].id == id) index = c;
    if (index < 0) return false;
    s.scanComponents[i] = index;
    s.dcSlot[index] = selectors >> 4;
    s.acSlot[index] = (selectors & 0x0F) + 4;
  }
  s.spectralStart = Read8(s);
  s.spectralEnd = Read8(s);
  const int approximation = Read8(s);
  s.approxHigh = approximation >> 4;
  s.approxLow = approximation & 0x0F;
  // A sequential scan covers the full band, whatever the header bytes say.
  if (!s.progressive) {
    s.spectralStart = 0;
    s.spectralEnd = 63;
  }
  for (int i = 6 + 2 * n; i < length; ++i) GetByte(s);
  return true;
}

}  // namespace zel::decoder
