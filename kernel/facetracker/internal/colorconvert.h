// The colour conversions' kernels, one per instruction set: the same loops
// (internal/colorconvert_rows.h) compiled for each. Call the AVX2 ones only
// where zel::cpu::Has(kAvx2).
#pragma once

#include <cstddef>

namespace zel::facetracker {

// `groups` pixel pairs of YUY2 to BGR.
void Yuy2ToBgrPlain(const unsigned char* yuy2, unsigned char* bgr, std::size_t groups);
void Yuy2ToBgrAvx2(const unsigned char* yuy2, unsigned char* bgr, std::size_t groups);
// n BGR pixels to three planes.
void SplitPlanesPlain(const unsigned char* bgr, unsigned char* b, unsigned char* g, unsigned char* r, int n);
void SplitPlanesAvx2(const unsigned char* bgr, unsigned char* b, unsigned char* g, unsigned char* r, int n);
// `pairs` pixel pairs of planes to YUY2.
void PairsToYuy2Plain(const unsigned char* b, const unsigned char* g, const unsigned char* r, unsigned char* yuy2,
                      int pairs);
void PairsToYuy2Avx2(const unsigned char* b, const unsigned char* g, const unsigned char* r, unsigned char* yuy2,
                     int pairs);

}  // namespace zel::facetracker
