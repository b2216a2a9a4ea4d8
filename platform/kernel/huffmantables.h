// Motion-JPEG frames without Huffman tables. Many USB video cameras leave the
// DHT segment out of every frame, for it never changes: the decoder is to use
// the example tables of ITU-T T.81 Annex K.3, which the camera's encoder
// used. The minidriver puts those tables in before decoding, so the decoder
// sees a complete baseline JPEG.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/types.h"

namespace zel::kernel {

enum class HuffmanTablesResult {
  Present,   // the frame has a DHT before its first SOS: use it as it is
  Inserted,  // `out` holds the frame with the standard tables before its SOS
  Refused,   // not a JPEG (no SOI), a segment runs past the end, or no SOS
};

// Looks through the frame's markers up to its first start-of-scan and, when
// no DHT came before it, writes the frame into `out` with one DHT segment
// of the four standard tables (K.3: DC and AC, luminance and chrominance)
// just before that SOS. Reads only inside `frame`; `out` is left empty unless
// the result is Inserted.
ZEL_PLATFORM_API HuffmanTablesResult AddStandardHuffmanTables(std::span<const std::uint8_t> frame,
                                                               std::vector<std::uint8_t>& out);

}  // namespace zel::kernel
