// The plain paths and the dispatch: each entry point reads the allowed
// features once and lets the widest kernel do the bulk of the row, narrower
// ones what is left of it, and the plain loop the ends.
#include "filters/reversal/internal/pixelrows.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/base/cpu.h"

namespace zel::reversal::rows {
namespace {

inline BYTE ClampByte(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The rules, one pixel or byte at a time; the vector loops leave the ends to these.
void ReverseScalar(BYTE* left, BYTE* right) {  // right: first byte of the last pixel
  for (; left < right; left += 3, right -= 3)
    for (int c = 0; c < 3; ++c) std::swap(left[c], right[c]);
}
void SwapScalar(BYTE* p, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) std::swap(p[3 * i], p[3 * i + 2]);
}
void GreyScalar(BYTE* p, std::size_t pixels, bool twoTone) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const int m = (p[3 * i] + p[3 * i + 1] + p[3 * i + 2]) / 3;
    const BYTE v = twoTone ? (m <= 128 ? 255 : 0) : static_cast<BYTE>(m);
    p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = v;
  }
}
// Sharpen as 10 x centre minus the 3 x 3 box: the box is three rows' sums of
// each byte with the same channel of the next two pixels, and a row's sums
// serve the three output rows that cover it.
void RowSumsScalar(const BYTE* r, std::int16_t* sums, int from, int to) {
  for (int i = from; i < to; ++i) sums[i] = static_cast<std::int16_t>(r[i] + r[i + 3] + r[i + 6]);
}
void SharpenFromSumsScalar(const std::int16_t* s0, const std::int16_t* s1, const std::int16_t* s2, const BYTE* centre,
                           BYTE* out, int from, int to) {
  for (int i = from; i < to; ++i) out[i] = ClampByte(10 * centre[i] - (s0[i] + s1[i] + s2[i]));
}
void EmbossScalar(BYTE* b, int from, int to) {
  for (int k = from; k < to; ++k) b[k] = ClampByte(b[k] + 125 - b[k + 3]);
}

#if ZEL_SIMD_X86
// The byte-permute kernels use AVX-512 BW as well.
constexpr std::uint32_t kVbmi = cpu::kAvx512Bw | cpu::kAvx512Vbmi;
#endif

}  // namespace

void ReversePixels(BYTE* row, int w) {
  if (w < 2) return;
  std::ptrdiff_t s = 0, e = static_cast<std::ptrdiff_t>(w) * 3;
#if ZEL_SIMD_X86
  const std::uint32_t f = cpu::Flags();
  if (cpu::Has(f, kVbmi)) ReverseVbmi(row, s, e);
  if (cpu::Has(f, cpu::kAvx2)) ReverseAvx2(row, s, e);
  if (cpu::Has(f, cpu::kSsse3)) ReverseSsse3(row, s, e);
#endif
  ReverseScalar(row + s, row + e - 3);
}

void SwapRedBlue(BYTE* p, std::size_t pixels) {
  std::size_t done = 0;
#if ZEL_SIMD_X86
  const std::uint32_t f = cpu::Flags();
  if (cpu::Has(f, cpu::kAvx2)) done = SwapAvx2(p, pixels);
  if (cpu::Has(f, cpu::kSsse3)) done += SwapSsse3(p + done * 3, pixels - done);
#endif
  SwapScalar(p + done * 3, pixels - done);
}

void Grey(BYTE* p, std::size_t pixels, bool twoTone) {
  std::size_t done = 0;
#if ZEL_SIMD_X86
  const std::uint32_t f = cpu::Flags();
  if (cpu::Has(f, kVbmi)) done = GreyVbmi(p, pixels, twoTone);
  if (cpu::Has(f, cpu::kAvx2)) done += GreyAvx2(p + done * 3, pixels - done, twoTone);
  if (cpu::Has(f, cpu::kSsse3)) done += GreySsse3(p + done * 3, pixels - done, twoTone);
#endif
  GreyScalar(p + done * 3, pixels - done, twoTone);
}

void SharpenFrame(BYTE* frame, int w, int h) {
  if (w <= 2 || h <= 2) return;
  const int n = (w - 2) * 3;
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  using RowSumsFn = int (*)(const BYTE*, std::int16_t*, int);
  using FromSumsFn =
      int (*)(const std::int16_t*, const std::int16_t*, const BYTE*, std::int16_t*, const BYTE*, BYTE*, int);
  RowSumsFn rowSums = nullptr;
  FromSumsFn fromSums = nullptr;
#if ZEL_SIMD_X86
  const std::uint32_t f = cpu::Flags();
  if (cpu::Has(f, cpu::kAvx512Bw)) return SharpenStripsAvx512(frame, w, h);
  if (cpu::Has(f, cpu::kAvx2)) {
    rowSums = RowSumsAvx2;
    fromSums = SharpenFromSumsAvx2;
  } else if (cpu::Has(f, cpu::kSse2)) {
    rowSums = RowSumsSse2;
    fromSums = SharpenFromSumsSse2;
  }
#endif
  thread_local std::vector<std::int16_t> ring;
  ring.resize(3 * static_cast<std::size_t>(n));
  const auto sumsOf = [&](int y) { return ring.data() + static_cast<std::size_t>(y % 3) * n; };
  const auto sums = [&](int y) {
    const BYTE* r = frame + y * stride;
    RowSumsScalar(r, sumsOf(y), rowSums ? rowSums(r, sumsOf(y), n) : 0, n);
  };
  sums(0);
  sums(1);
  // Row y - 1 takes centre row y's results only after its own sums were made
  // (two rows earlier), and row y itself is still untouched. The vector loop
  // makes row y + 1's sums as it goes; if it did nothing, they are made first.
  for (int y = 1; y <= h - 2; ++y) {
    const BYTE* next = frame + (y + 1) * stride;
    const BYTE* centre = frame + y * stride + 3;
    BYTE* out = frame + (y - 1) * stride;
    const int done = fromSums ? fromSums(sumsOf(y - 1), sumsOf(y), next, sumsOf(y + 1), centre, out, n) : 0;
    if (done < n) {
      sums(y + 1);
      SharpenFromSumsScalar(sumsOf(y - 1), sumsOf(y), sumsOf(y + 1), centre, out, done, n);
    }
  }
}

void EmbossRow(BYTE* row, int w) {
  const int n = (w - 1) * 3;
  int done = 0;
#if ZEL_SIMD_X86
  const std::uint32_t f = cpu::Flags();
  if (cpu::Has(f, cpu::kAvx2))
    done = EmbossAvx2(row, n);
  else if (cpu::Has(f, cpu::kSse2))
    done = EmbossSse2(row, n);
#endif
  EmbossScalar(row, done, n);
}

}  // namespace zel::reversal::rows
