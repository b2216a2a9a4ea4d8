// Entries of the derived fast Huffman tables: bits 0-4 the bits consumed,
// kFastValue when the entry includes the extended value of the symbol's extra
// bits (then bits 0-4 count those too and the value sits in bits 16-31),
// kFastKnown when the pattern decides the symbol at all (bits 8-15); an entry
// without it sends the decoder to the full procedure.
#pragma once

#include <cstdint>

namespace zel::decoder {

inline constexpr std::int32_t kFastValue = 1 << 5;
inline constexpr std::int32_t kFastKnown = 1 << 6;
inline constexpr int kFastSymbolShift = 8;
inline constexpr int kFastValueShift = 16;

inline int FastUsed(std::int32_t e) { return e & 31; }
inline int FastSymbol(std::int32_t e) { return e >> kFastSymbolShift & 0xFF; }
inline int FastValue(std::int32_t e) { return e >> kFastValueShift; }

}  // namespace zel::decoder
