// Row kernels of the reversal effects on 3-byte pixels: a plain path that is
// the reference, and vector paths in one file per instruction set, chosen at
// run time through zel::cpu. Each gives exactly the result of its plain
// per-pixel rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace zel::reversal::rows {

// Mirrors a row of w pixels in place.
void ReversePixels(BYTE* row, int w);
// Exchanges the first and third byte of every pixel.
void SwapRedBlue(BYTE* p, std::size_t pixels);
// m = (B + G + R) / 3 into all three bytes (grey), or 255 when m <= 128 and
// 0 otherwise (two-tone).
void Grey(BYTE* p, std::size_t pixels, bool twoTone);
// The sharpen kernel over a whole frame of w x h pixels in place: the result
// of centre (y, x) lands on (y - 1, x - 1); the last two rows and columns keep
// their values.
void SharpenFrame(BYTE* frame, int w, int h);
// b[k] = clamp(b[k] + 125 - b[k + 3]) for every byte but the last pixel's.
void EmbossRow(BYTE* row, int w);

// The per-set kernels. Each does a leading part of its job and answers how
// much (pixels, bytes or, for the reverse, moves the ends inward); the caller
// leaves the rest to a narrower kernel or the plain loop.
//
// Reverse: mirrors the bytes [s, e) of a row from both ends while the
// vector accesses at the two ends stay apart.
void ReverseSsse3(BYTE* row, std::ptrdiff_t& s, std::ptrdiff_t& e);
void ReverseAvx2(BYTE* row, std::ptrdiff_t& s, std::ptrdiff_t& e);
void ReverseVbmi(BYTE* row, std::ptrdiff_t& s, std::ptrdiff_t& e);
std::size_t SwapSsse3(BYTE* p, std::size_t pixels);
std::size_t SwapAvx2(BYTE* p, std::size_t pixels);
std::size_t GreySsse3(BYTE* p, std::size_t pixels, bool twoTone);
std::size_t GreyAvx2(BYTE* p, std::size_t pixels, bool twoTone);
std::size_t GreyVbmi(BYTE* p, std::size_t pixels, bool twoTone);
// Sharpen: a row's sums of each byte with the same channel of the next two
// pixels, and the output row from three rows' sums (making the third on the
// way). Both do all n bytes or none.
int RowSumsSse2(const BYTE* r, std::int16_t* sums, int n);
int RowSumsAvx2(const BYTE* r, std::int16_t* sums, int n);
int SharpenFromSumsSse2(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next, std::int16_t* s2,
                        const BYTE* centre, BYTE* out, int n);
int SharpenFromSumsAvx2(const std::int16_t* s0, const std::int16_t* s1, const BYTE* next, std::int16_t* s2,
                        const BYTE* centre, BYTE* out, int n);
// The whole sharpen in strips (w, h > 2).
void SharpenStripsAvx512(BYTE* frame, int w, int h);
int EmbossSse2(BYTE* b, int n);
int EmbossAvx2(BYTE* b, int n);

// Byte tables of the SSSE3 and AVX2 kernels (the AVX2 ones use them in both
// lanes). Five pixels are 15 bytes: the loops step by 15 over 16-byte loads
// and give the 16th byte back unchanged.
namespace tables {
inline constexpr signed char kKeepLast[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
inline constexpr signed char kKeepFirst[16] = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Reversed pixels of a chunk held in bytes 1..15, into bytes 0..14.
inline constexpr signed char kReverseFromHigh[16] = {13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -128};
// Reversed pixels of a chunk held in bytes 0..14, into bytes 1..15.
inline constexpr signed char kReverseToHigh[16] = {-128, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2};
inline constexpr signed char kSwap[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
inline constexpr signed char kBlue[16] = {0, -128, 3, -128, 6, -128, 9, -128, 12, -128, -128, -128, -128, -128, -128, -128};
inline constexpr signed char kGreen[16] = {1, -128, 4, -128, 7, -128, 10, -128, 13, -128, -128, -128, -128, -128, -128, -128};
inline constexpr signed char kRed[16] = {2, -128, 5, -128, 8, -128, 11, -128, 14, -128, -128, -128, -128, -128, -128, -128};
inline constexpr signed char kSpread[16] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, -128};
}  // namespace tables

}  // namespace zel::reversal::rows
