// The bilinear scaler: a plan per geometry and instruction set holds what
// depends only on the column (source offsets, fractions, shuffle masks), the
// row fractions, the weight scratch and the row kernel chosen for it; the
// pixel loop is integer only. The plain loop here is the reference; the
// vector loops, one file per instruction set, give the same bytes.
#include "filters/common/bilinear.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "filters/common/internal/bilinear.h"
#include "filters/common/internal/bilinear_bytes.h"
#include "platform/base/cpu.h"

namespace zel::bilinear {
namespace {

// The weights of one row as 16-bit pairs per output pixel: w00|w01 for row a
// and w10|w11 for row b (each weight is at most 1024).
template <typename Real>
void RowWeightsBody(const float* u, int dw, float vf, std::uint32_t* __restrict wa, std::uint32_t* __restrict wb) {
  const Real one = Real(1), k = Real(1024), v = static_cast<Real>(vf);
  for (int x = 0; x < dw; ++x) {
    const Real ux = static_cast<Real>(u[x]);
    const auto w00 = static_cast<std::uint32_t>(static_cast<int>((one - ux) * (one - v) * k));
    const auto w10 = static_cast<std::uint32_t>(static_cast<int>((one - ux) * v * k));
    const auto w01 = static_cast<std::uint32_t>(static_cast<int>(ux * (one - v) * k));
    const auto w11 = static_cast<std::uint32_t>(static_cast<int>(ux * v * k));
    wa[x] = w00 | w01 << 16;
    wb[x] = w10 | w11 << 16;
  }
}

void RowWeightsDouble(const float* u, int dw, float v, std::uint32_t* wa, std::uint32_t* wb) {
  RowWeightsBody<double>(u, dw, v, wa, wb);
}

void RowWeightsFloat(const float* u, int dw, float v, std::uint32_t* wa, std::uint32_t* wb) {
  RowWeightsBody<float>(u, dw, v, wa, wb);
}

void SpreadPlain(const Columns& plan, const std::uint32_t* perPixel, std::uint32_t* perByte) {
  for (int j = 0; j < plan.bytes; ++j) perByte[j] = perPixel[plan.pixel[j]];
}

void RowsPlain(const Columns& plan, const RowJob& job) {
  for (int r = 0; r < job.rows; ++r) {
    if (job.perByte)
      BytesScalar<true>(job.a, job.b, job.out[r], plan, 0, plan.bytes, job.byteWeights[2 * r],
                        job.byteWeights[2 * r + 1]);
    else
      BytesScalar<false>(job.a, job.b, job.out[r], plan, 0, plan.bytes, job.pixelWeights[2 * r],
                         job.pixelWeights[2 * r + 1]);
  }
}

// Where fractions do not repeat, every row's per-pixel weights are kept for
// the next frame of the same geometry when they fit in this many bytes. The
// AVX-512 loop makes a row's weights faster than it reads them back from
// memory, but not from the cache.
constexpr std::size_t kFrameWeightBytes = 32u << 20;
#if ZEL_SIMD_X86
constexpr std::size_t kFrameWeightBytesWidest = 4u << 20;
#endif

// The row kernel and its helpers for one set of allowed features.
struct Kernels {
  RowsFn rows = RowsPlain;
  SpreadFn spread = SpreadPlain;  // per-pixel weights into the layout `rows` reads
  RowWeightsFn weightsDouble = RowWeightsDouble, weightsFloat = RowWeightsFloat;
  bool vector = false;
  std::size_t keepLimit = kFrameWeightBytes;
};

Kernels Choose([[maybe_unused]] std::uint32_t flags) {
  Kernels k;
#if ZEL_SIMD_X86
  if (cpu::Has(flags, cpu::kSsse3 | cpu::kAvx2 | cpu::kAvx512Bw | cpu::kAvx512Vbmi)) {
    k = {RowsAvx512, SpreadSsse3, RowWeightsDoubleAvx512, RowWeightsFloatAvx512, true, kFrameWeightBytesWidest};
  } else if (cpu::Has(flags, cpu::kSsse3 | cpu::kAvx2)) {
    k.rows = RowsAvx2;
    k.spread = SpreadPairsAvx2;
    k.vector = true;
  } else if (cpu::Has(flags, cpu::kSsse3)) {
    k.rows = RowsSsse3;
    k.spread = SpreadSsse3;
    k.vector = true;
  }
#endif
  return k;
}

// What a plan is made for: the geometry, the bytes that may be read past a
// source row's end (0 or 16), the weights' precision and the allowed
// features, so that a changed mask makes a new plan and a new choice.
struct Key {
  int sw, sh, dw, dh, bpp, overRead;
  bool doubleWeights;
  std::uint32_t flags;
  bool operator==(const Key&) const = default;
};

class Plan {
 public:
  explicit Plan(const Key& key);
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  const Key& key() const { return m_key; }
  void Scale(const BYTE* src, BYTE* dst);

 private:
  void PlanColumns();
  std::pair<int, int> SourceRows(int y) const;
  int SlotFor(float v, int keep);
  const std::uint32_t* FrameWeights(int y, int row) const {
    return &m_frameWeights[(2 * static_cast<std::size_t>(y) + row) * m_rowWords];
  }

  const Key m_key;
  const Kernels m_kernels;
  const std::size_t m_rowWords;  // per-pixel weights of a row: dw and one spare word a quad may load
  float m_yscale = 0;
  // Column storage; m_columns points into it.
  std::vector<int> m_off0, m_off1, m_pixel, m_window, m_weightPixel, m_blockWindow;
  std::vector<float> m_u;  // per output pixel
  std::vector<std::uint8_t> m_groupOk, m_pairMask, m_weightMask, m_pairMask2, m_weightMask2, m_blockOk, m_quarterMask;
  std::vector<std::uint64_t> m_blockLoad;
  Columns m_columns;
  std::vector<float> m_rowFraction;
  // Integer zooms and doublings alternate a couple of row fractions: then
  // the weights are spread over the output bytes once and reused; otherwise
  // each row computes per-pixel weights and the pixel loop spreads them.
  bool m_perByte = false;
  std::vector<std::uint32_t> m_pixelWeights[2][2];  // [slot][row a or b], per output pixel
  std::vector<std::uint32_t> m_byteWeights[2][2];   // the same per output byte
  float m_weightsFor[2] = {-1.0f, -1.0f};           // the fraction each slot holds, -1 none
  std::vector<std::uint32_t> m_frameWeights;        // every row's, when kept
};

Plan::Plan(const Key& key)
    : m_key(key), m_kernels(Choose(key.flags)), m_rowWords(static_cast<std::size_t>(key.dw) + 1) {
  PlanColumns();
  const int dh = m_key.dh;
  m_yscale = static_cast<float>(m_key.sh) / static_cast<float>(dh);
  m_rowFraction.resize(dh);
  for (int y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(y) * m_yscale;
    m_rowFraction[y] = fy - static_cast<float>(static_cast<int>(fy));
  }
  float distinct[3];
  int distinctCount = 0;
  for (int y = 0; y < dh && distinctCount <= 2; ++y)
    if (std::find(distinct, distinct + distinctCount, m_rowFraction[y]) == distinct + distinctCount)
      distinct[distinctCount++] = m_rowFraction[y];
  m_perByte = distinctCount <= 2 || !m_kernels.vector;
  for (auto& slot : m_pixelWeights)
    for (auto& w : slot) w.resize(m_rowWords);
  if (m_perByte)
    for (auto& slot : m_byteWeights)
      for (auto& w : slot) w.resize(static_cast<std::size_t>(m_columns.bytes));
  if (!m_perByte && 2 * m_rowWords * dh * sizeof(std::uint32_t) <= m_kernels.keepLimit) {
    m_frameWeights.resize(2 * m_rowWords * dh);
    const RowWeightsFn weights = m_key.doubleWeights ? m_kernels.weightsDouble : m_kernels.weightsFloat;
    for (int y = 0; y < dh; ++y)
      weights(m_u.data(), m_key.dw, m_rowFraction[y], &m_frameWeights[2 * y * m_rowWords],
              &m_frameWeights[(2 * y + 1) * m_rowWords]);
  }
}

// For destination column x: fx = x * (sw / dw) in single precision, its
// integer part and fraction u; source columns c0 = min(ix, sw - 2) (never
// below 0) and c0 + 1 (c0 alone for the last column).
void Plan::PlanColumns() {
  const int sw = m_key.sw, dw = m_key.dw, bpp = m_key.bpp;
  const float xscale = static_cast<float>(sw) / static_cast<float>(dw);
  const int n = dw * bpp;
  m_off0.resize(n);
  m_off1.resize(n);
  m_pixel.resize(n);
  m_u.resize(dw);
  for (int x = 0; x < dw; ++x) {
    const float fx = static_cast<float>(x) * xscale;
    const int ix = static_cast<int>(fx);
    m_u[x] = fx - static_cast<float>(ix);
    const int c0 = std::max(0, std::min(ix, sw - 2));
    const int c1 = x == dw - 1 ? c0 : std::min(c0 + 1, sw - 1);
    for (int k = 0; k < bpp; ++k) {
      m_off0[x * bpp + k] = c0 * bpp + k;
      m_off1[x * bpp + k] = c1 * bpp + k;
      m_pixel[x * bpp + k] = x;
    }
  }
  const int groups = n / 16;
  const int rowBytes = sw * bpp;
  m_groupOk.assign(groups, 1);
  m_window.resize(groups);
  m_pairMask.resize(static_cast<std::size_t>(groups) * 4 * 16);
  m_weightPixel.resize(groups * 4);
  m_weightMask.resize(static_cast<std::size_t>(groups) * 4 * 16);
  for (int g = 0; g < groups; ++g) {
    int lo = m_off0[16 * g], hi = lo;
    for (int j = 16 * g; j < 16 * g + 16; ++j) {
      lo = std::min(lo, m_off0[j]);
      hi = std::max(hi, m_off1[j]);
    }
    // A 16-byte window from inside the source row, reading at most
    // `overRead` bytes past its end (into the next row, or the source's slack).
    if (hi - lo > 15 || lo + 16 > rowBytes + m_key.overRead) m_groupOk[g] = 0;
    m_window[g] = lo;
    for (int q = 4 * g; q < 4 * g + 4; ++q) {
      const int first = m_pixel[4 * q];
      m_weightPixel[q] = first;
      std::uint8_t* m = &m_pairMask[16 * q];
      for (int l = 0; l < 4; ++l) {
        const int j = 4 * q + l;
        m[4 * l] = static_cast<std::uint8_t>(std::min(m_off0[j] - lo, 15));
        m[4 * l + 1] = 0x80;
        m[4 * l + 2] = static_cast<std::uint8_t>(std::min(m_off1[j] - lo, 15));
        m[4 * l + 3] = 0x80;
        for (int i = 0; i < 4; ++i)
          m_weightMask[16 * q + 4 * l + i] = static_cast<std::uint8_t>(4 * (m_pixel[j] - first) + i);
      }
    }
  }
  const int blocks = n / 64;
  m_blockOk.assign(blocks, 1);
  m_blockWindow.resize(blocks);
  m_blockLoad.resize(blocks);
  m_quarterMask.resize(static_cast<std::size_t>(blocks) * 4 * 64);
  for (int k = 0; k < blocks; ++k) {
    int lo = m_off0[64 * k], hi = lo;
    for (int j = 64 * k; j < 64 * k + 64; ++j) {
      lo = std::min(lo, m_off0[j]);
      hi = std::max(hi, m_off1[j]);
    }
    if (hi - lo > 63) m_blockOk[k] = 0;
    m_blockWindow[k] = lo;
    const int inside = rowBytes - lo;  // the load is masked to the row
    m_blockLoad[k] = inside >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inside) - 1;
    for (int j = 0; j < 64; ++j) {
      std::uint8_t* m = &m_quarterMask[64 * (4 * k + j / 16)];
      const int l = j % 16;
      m[4 * l] = static_cast<std::uint8_t>(std::min(m_off0[64 * k + j] - lo, 63));
      m[4 * l + 1] = 0;  // zeroed by the pick's write mask
      m[4 * l + 2] = static_cast<std::uint8_t>(std::min(m_off1[64 * k + j] - lo, 63));
      m[4 * l + 3] = 0;
    }
  }
  const int pairs = groups / 2;
  m_pairMask2.resize(static_cast<std::size_t>(pairs) * 4 * 32);
  m_weightMask2.resize(static_cast<std::size_t>(pairs) * 4 * 32);
  for (int p = 0; p < pairs; ++p)
    for (int l = 0; l < 4; ++l) {
      const int q0 = 8 * p + l, q1 = 8 * p + 4 + l, k = 4 * p + l;
      std::copy_n(&m_pairMask[16 * q0], 16, &m_pairMask2[32 * k]);
      std::copy_n(&m_pairMask[16 * q1], 16, &m_pairMask2[32 * k + 16]);
      std::copy_n(&m_weightMask[16 * q0], 16, &m_weightMask2[32 * k]);
      std::copy_n(&m_weightMask[16 * q1], 16, &m_weightMask2[32 * k + 16]);
    }
  m_columns = Columns{n,
                      bpp,
                      m_off0.data(),
                      m_off1.data(),
                      m_pixel.data(),
                      m_groupOk.data(),
                      m_window.data(),
                      m_pairMask.data(),
                      m_weightPixel.data(),
                      m_weightMask.data(),
                      m_pairMask2.data(),
                      m_weightMask2.data(),
                      m_blockOk.data(),
                      m_blockWindow.data(),
                      m_blockLoad.data(),
                      m_quarterMask.data()};
}

// Source rows of output row y.
std::pair<int, int> Plan::SourceRows(int y) const {
  const int sh = m_key.sh;
  const int iy = static_cast<int>(static_cast<float>(y) * m_yscale);
  const int r0 = std::max(0, std::min(iy, sh - 2));
  return {r0, y == m_key.dh - 1 ? r0 : std::min(r0 + 1, sh - 1)};
}

// The slot holding the weights of fraction v, computed when missing, never
// taking the slot `keep` (in use by the other row of a pair).
int Plan::SlotFor(float v, int keep) {
  if (m_weightsFor[0] == v) return 0;
  if (m_weightsFor[1] == v) return 1;
  const int slot = keep == 0 ? 1 : keep == 1 ? 0 : (m_weightsFor[0] < 0 ? 0 : 1);
  m_weightsFor[slot] = v;
  const RowWeightsFn weights = m_key.doubleWeights ? m_kernels.weightsDouble : m_kernels.weightsFloat;
  weights(m_u.data(), m_key.dw, v, m_pixelWeights[slot][0].data(), m_pixelWeights[slot][1].data());
  if (m_perByte)
    for (int r = 0; r < 2; ++r)
      m_kernels.spread(m_columns, m_pixelWeights[slot][r].data(), m_byteWeights[slot][r].data());
  return slot;
}

// Output rows that draw on the same two source rows (every upscale has such
// runs) go to the kernel two at a time, which lets the wide loops make the
// shuffled source pairs once and weigh them twice.
void Plan::Scale(const BYTE* src, BYTE* dst) {
  const std::size_t n = static_cast<std::size_t>(m_columns.bytes);
  const std::size_t srcStride = static_cast<std::size_t>(m_key.sw) * m_key.bpp;
  const int dh = m_key.dh;
  for (int y = 0; y < dh; ++y) {
    const auto rows = SourceRows(y);
    const int count = y + 1 < dh && SourceRows(y + 1) == rows ? 2 : 1;
    RowJob job{src + rows.first * srcStride,
               src + rows.second * srcStride,
               {dst + y * n, count == 2 ? dst + (y + 1) * n : nullptr},
               count,
               m_perByte,
               {},
               {}};
    if (!m_frameWeights.empty()) {
      for (int r = 0; r < count; ++r) {
        job.pixelWeights[2 * r] = FrameWeights(y + r, 0);
        job.pixelWeights[2 * r + 1] = FrameWeights(y + r, 1);
      }
    } else {
      int slot = -1;
      for (int r = 0; r < count; ++r) {
        slot = SlotFor(m_rowFraction[y + r], slot);
        for (int i = 0; i < 2; ++i) {
          job.pixelWeights[2 * r + i] = m_pixelWeights[slot][i].data();
          if (m_perByte) job.byteWeights[2 * r + i] = m_byteWeights[slot][i].data();
        }
      }
    }
    m_kernels.rows(m_columns, job);
    y += count - 1;
  }
}

void Scale(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp, bool doubleWeights, int slack) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // A video frame is scaled the same way every time: the thread keeps its
  // last plan, so a frame costs no allocation once warm.
  thread_local std::unique_ptr<Plan> last;
  const Key key{sw, sh, dw, dh, bpp, slack >= 16 ? 16 : 0, doubleWeights, cpu::Flags()};
  if (!last || !(last->key() == key)) {
    last.reset();  // the old plan's memory goes before the new one's is taken
    last = std::make_unique<Plan>(key);
  }
  last->Scale(src, dst);
}

}  // namespace

void ScaleDoubleWeights(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int slack) {
  Scale(src, sw, sh, dst, dw, dh, 3, true, slack);
}

void ScaleFloatWeights(const BYTE* src, int sw, int sh, BYTE* dst, int dw, int dh, int bpp) {
  if (bpp == 3 || bpp == 4) Scale(src, sw, sh, dst, dw, dh, bpp, false, 0);
}

}  // namespace zel::bilinear
