// Input reader and the two bit readers.
//
// The caller's frame is read through a 4 KB window with guard bytes on both
// sides: the front guard takes bytes pushed back right after a refill, the
// back guard lets the entropy reader load eight bytes at once near the end
// of the window. Past the end of the input the reader hands out 0xFF 0xD9
// (end of image) for ever, so a truncated frame still ends like a whole one.
//
// The header reader needs no buffer of its own here: every header field is
// whole bytes, so it reads bytes as they are needed, and nothing is left over
// to push back when entropy-coded data begins.
#include <cstring>

#include "kernel/decoder/internal/bitreader.h"
#include "kernel/decoder/internal/decoderstate.h"

namespace zel::decoder {

namespace {

void Refill(DecoderState& s) {
  if (s.endOfInput) return;
  const std::uint32_t remaining = s.inputLength - s.inputPosition;
  const std::uint32_t n = remaining < static_cast<std::uint32_t>(kWindowData) ? remaining : kWindowData;
  std::memcpy(s.window + kWindowGuard, s.input + s.inputPosition, n);
  s.cursor = s.window + kWindowGuard;
  s.windowLeft = static_cast<int>(n);
  s.inputPosition += n;
  if (n == remaining) s.endOfInput = 1;
}

}  // namespace

int GetByte(DecoderState& s, bool* padding) {
  if (s.windowLeft == 0) Refill(s);
  if (s.windowLeft == 0) {
    if (padding) *padding = true;
    s.paddingToggle ^= 1;
    return s.paddingToggle ? 0xFF : 0xD9;
  }
  if (padding) *padding = false;
  --s.windowLeft;
  return *s.cursor++;
}

void PushBack(DecoderState& s, BYTE b) {
  // At most two bytes are pushed back after any read, so the guard never runs out.
  if (s.cursor == s.window) return;
  *--s.cursor = b;
  ++s.windowLeft;
}

void PrimeEntropyReader(DecoderState& s) { s.bits = BitReader{}; }

namespace {

// One byte through the entropy rules: stuffed 0xFF 0x00 is a data 0xFF; a
// marker (or the end of the input) is left in place and from then on only
// 1-bits come out, so the marker stays for the restart and end searches.
bool NextEntropyByte(DecoderState& s, unsigned& byte) {
  bool padding = false;
  const int c = GetByte(s, &padding);
  if (padding) return false;
  if (c != 0xFF) {
    byte = static_cast<unsigned>(c);
    return true;
  }
  const int next = GetByte(s, &padding);
  if (padding) {
    PushBack(s, 0xFF);
    return false;
  }
  if (next == 0x00) {
    byte = 0xFF;
    return true;
  }
  PushBack(s, static_cast<BYTE>(next));
  PushBack(s, 0xFF);
  return false;
}

}  // namespace

void RefillEntropy(DecoderState& s, BitReader& r) {
  while (r.bitsLeft <= 56) {
    if (r.ones) {
      r.buffer |= ~std::uint64_t{0} >> r.bitsLeft;
      r.bitsLeft = 64;
      return;
    }
    if (s.windowLeft >= 8) {
      // Eight bytes at once while none of the bytes needed is 0xFF.
      std::uint64_t v;
      std::memcpy(&v, s.cursor, 8);
      const std::uint64_t ff = FfBytes(v);
      const int want = (63 - r.bitsLeft) >> 3;
      const int clean = ff ? __builtin_ctzll(ff) >> 3 : 8;
      const int take = clean < want ? clean : want;
      if (take > 0) {
        const std::uint64_t be = __builtin_bswap64(v) >> (64 - 8 * take);
        r.buffer |= be << (64 - r.bitsLeft - 8 * take);
        r.bitsLeft += 8 * take;
        s.cursor += take;
        s.windowLeft -= take;
        continue;
      }
    }
    unsigned byte = 0;
    if (!NextEntropyByte(s, byte)) {
      r.ones = 1;
      continue;
    }
    r.buffer |= static_cast<std::uint64_t>(byte) << (56 - r.bitsLeft);
    r.bitsLeft += 8;
  }
}

}  // namespace zel::decoder
