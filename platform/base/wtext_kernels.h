// The vector kernels of the UTF-8 to UTF-16 conversion, one file per
// instruction set; wtext.cpp picks one per conversion.
#pragma once

#include <cstddef>

namespace zel::wtext {

// Converts from `in` on while the bytes are ASCII or well-formed two-byte
// sequences (U+0080..U+07FF), the text of most documents, and stops at the
// first other byte or at `end`; `in` and `out` are left there. `out` must
// have room for one unit per byte of [in, end): units past where it stops
// may have been written as scratch.
void WidenSse2(const unsigned char*& in, const unsigned char* end, char16_t*& out);
void WidenAvx2(const unsigned char*& in, const unsigned char* end, char16_t*& out);

// Takes the well-formed two-byte sequence at p, if one is there, into one
// unit at o and moves both on; answers whether it did. Every tier's file has
// its own copy (static), so no wide build of it can stand in for the plain one.
static inline bool TakeTwoByteUnit(const unsigned char*& p, const unsigned char* end, char16_t*& o) {
  if (end - p < 2 || p[0] < 0xC2 || p[0] > 0xDF || (p[1] & 0xC0) != 0x80) return false;
  *o++ = static_cast<char16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
  p += 2;
  return true;
}

}  // namespace zel::wtext
