// Huffman decoding tables (T.81 Annex C) and the decoding of one symbol.
//
// Each table a DHT segment defines gets an 8-bit lookup for codes of up to
// 8 bits, and a small tree for the longer ones hanging off
// lookup entries. A prefix that begins no code finds 0 in the lookup or the
// tree, so it decodes as symbol 0; nothing a stream sends can walk outside
// the table.
//
// For speed each table also yields a derived table indexed by the next
// kFastBits bits. It is computed by running the decoding procedure above on
// every bit pattern, so it answers exactly what that procedure would: the
// symbol and the bits it consumes, and where the symbol's extra bits fit in
// the same pattern, the extended value too.
#include <cstring>

#include "kernel/decoder/internal/bitreader.h"
#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/internal/fasttable.h"

namespace zel::decoder {

namespace {

// Builds one slot's table; false when its codes do not fit their lengths or
// need more tree than the table holds (a malformed DHT).
bool BuildTable(const std::uint8_t* counts, const std::uint8_t* symbols, HuffmanDecodingTable& t) {
  std::memset(&t, 0, sizeof t);
  int nextNode = -1;
  unsigned code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length, code <<= 1) {
    for (int i = 0; i < counts[length]; ++i, ++code, ++k) {
      if (code >= (1u << length)) return false;
      const int symbol = symbols[k];
      t.codeLength[symbol] = static_cast<std::uint8_t>(length);
      if (length <= 8) {
        const unsigned first = code << (8 - length);
        for (unsigned j = 0; j < (1u << (8 - length)); ++j) t.lookup[first + j] = symbol;
        continue;
      }
      std::int32_t* slot = &t.lookup[code >> (length - 8)];
      for (int bit = length - 9; bit >= 0; --bit) {
        if (*slot == 0) {
          if (-nextNode > 511) return false;
          *slot = nextNode;
          nextNode -= 2;
        } else if (*slot > 0) {
          return false;
        }
        const int node = *slot;
        slot = &t.tree[(code >> bit) & 1 ? -node - 1 : -node];
      }
      if (*slot < 0) return false;
      *slot = symbol;
    }
  }
  return true;
}

// Runs the decoding procedure on a kFastBits-bit pattern.
std::int32_t FastEntry(const HuffmanDecodingTable& t, unsigned pattern, bool dc) {
  int symbol = t.lookup[pattern >> (kFastBits - 8)];
  int used;
  if (symbol >= 0) {
    used = t.codeLength[symbol];
    if (used > kFastBits) return 0;
  } else {
    used = 8;
    while (symbol < 0) {
      if (used == kFastBits) return 0;
      const unsigned bit = pattern >> (kFastBits - 1 - used) & 1;
      symbol = t.tree[bit ? -symbol - 1 : -symbol];
      ++used;
    }
  }
  const std::int32_t known = kFastKnown | symbol << kFastSymbolShift;
  const std::int32_t entry = known | used;
  const int extra = dc ? symbol : symbol & 15;
  // A DC category above 15 fails in the full procedure; an AC symbol without
  // extra bits (end of block, zero run) carries no value.
  if (dc ? extra > 15 : extra == 0) return entry;
  if (used + extra > kFastBits) return entry;
  int value = 0;
  if (extra > 0) value = Extend(pattern >> (kFastBits - used - extra) & ((1u << extra) - 1), extra);
  return known | kFastValue | (used + extra) | static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << kFastValueShift);
}

}  // namespace

bool BuildDecodingTables(DecoderState& s) {
  for (int slot = 0; slot < 8; ++slot) {
    if (!s.huffCounts[slot]) continue;
    if (!s.huffTables[slot]) {
      s.huffTables[slot] = static_cast<HuffmanDecodingTable*>(AllocateFrameBlock(s, sizeof(HuffmanDecodingTable)));
      if (!s.huffTables[slot]) return false;
    }
    if (!BuildTable(s.huffCounts[slot], s.huffSymbols[slot], *s.huffTables[slot])) return false;
  }
  // Only the slots this scan decodes with need the derived tables.
  bool used[8] = {};
  for (int i = 0; i < s.scanComponentCount; ++i) {
    const int c = s.scanComponents[i];
    if (s.spectralStart == 0) used[s.dcSlot[c]] = true;
    if (s.spectralEnd > 0) used[s.acSlot[c]] = true;
  }
  for (int slot = 0; slot < 8; ++slot) {
    if (!used[slot]) continue;
    const HuffmanDecodingTable& t = *s.huffTables[slot];
    for (unsigned p = 0; p < (1u << kFastBits); ++p) s.fastTables[slot][p] = FastEntry(t, p, slot < 4);
  }
  return true;
}

int DecodeSymbolSlow(const HuffmanDecodingTable& t, BitReader& r) {
  int symbol = t.lookup[PeekBits(r, 8)];
  if (symbol >= 0) {
    SkipBits(r, t.codeLength[symbol]);
    return symbol;
  }
  SkipBits(r, 8);
  while (symbol < 0) symbol = t.tree[ReadBits(r, 1) ? -symbol - 1 : -symbol];
  return symbol;
}

}  // namespace zel::decoder
