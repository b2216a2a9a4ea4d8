// The colour conversions compiled for AVX2.
#include "kernel/facetracker/internal/colorconvert.h"

namespace zel::facetracker {

namespace {
#include "kernel/facetracker/internal/colorconvert_rows.h"
}  // namespace

// Callers must check for AVX2 first, as the dispatchers do, because a processor without it faults
// on such instructions. Arguments mean the same as in the plain version, so the two are
// interchangeable.
void Yuy2ToBgrAvx2(const unsigned char* yuy2, unsigned char* bgr, std::size_t groups) {
  rows::Yuy2ToBgr(yuy2, bgr, groups);
}

void SplitPlanesAvx2(const unsigned char* bgr, unsigned char* b, unsigned char* g, unsigned char* r, int n) {
  rows::SplitPlanes(bgr, b, g, r, n);
}

void PairsToYuy2Avx2(const unsigned char* b, const unsigned char* g, const unsigned char* r, unsigned char* yuy2,
                     int pairs) {
  rows::PairsToYuy2(b, g, r, yuy2, pairs);
}

}  // namespace zel::facetracker
