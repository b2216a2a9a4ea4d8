// Inline reads of the entropy reader, for the scan decoding loops.
//
// The buffer keeps its valid bits at the top, so the next n bits are always
// `buffer >> (64 - n)`. A symbol and its extra bits need at most 31 bits; the
// loops top the buffer up to at least 57 bits whenever fewer than 32 remain,
// which keeps every read below within the buffer.
#pragma once

#include <cstring>

#include "kernel/decoder/internal/decoderstate.h"

namespace zel::decoder {

// Bytes 0xFF among eight loaded from memory (little-endian): the lowest set
// 0x80 bit marks the first one; bits above it may be false alarms.
inline std::uint64_t FfBytes(std::uint64_t v) {
  const std::uint64_t inv = ~v;
  return (inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull;
}

inline void EnsureBits(DecoderState& s, BitReader& r) {
  if (r.bitsLeft >= 32) return;
  // Common case inline: the next bytes of the window hold no 0xFF.
  if (!r.ones && s.windowLeft >= 8) {
    std::uint64_t v;
    std::memcpy(&v, s.cursor, 8);
    const int want = (63 - r.bitsLeft) >> 3;
    const std::uint64_t ff = FfBytes(v);
    if (!ff || (__builtin_ctzll(ff) >> 3) >= want) {
      r.buffer |= (__builtin_bswap64(v) >> (64 - 8 * want)) << (64 - r.bitsLeft - 8 * want);
      r.bitsLeft += 8 * want;
      s.cursor += want;
      s.windowLeft -= want;
      return;
    }
  }
  RefillEntropy(s, r);
}

inline unsigned PeekBits(const BitReader& r, int n) { return static_cast<unsigned>(r.buffer >> (64 - n)); }

inline void SkipBits(BitReader& r, int n) {
  r.buffer <<= n;
  r.bitsLeft -= n;
}

// n in 1..16.
inline unsigned ReadBits(BitReader& r, int n) {
  const unsigned v = PeekBits(r, n);
  SkipBits(r, n);
  return v;
}

// T.81 F.2.2.1 EXTEND: a received value v of category s.
inline int Extend(unsigned v, int s) {
  return static_cast<int>(v) < (1 << (s - 1)) ? static_cast<int>(v) + 1 - (1 << s) : static_cast<int>(v);
}

}  // namespace zel::decoder
