/*
 * Scales a YUY2 frame by blending neighbouring bytes along each line and by repeating or skipping
 * whole lines vertically. ScaleFrame handles just the width pairs that have a table in kScaleMaps:
 * it converts the source line an output line needs into one pool buffer and copies that buffer
 * out. The tables are turned once into branch-free blends and, where the processor has AVX-512
 * VBMI, into plans for blocks of 32 pixels. Both caches are found by the table's position in
 * kScaleMaps, so a map passed around here must be an element of that array, not a copy.
 */
#include "kernel/facetracker/scaleframe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/facetracker/internal/scaleframe.h"
#include "platform/base/cpu.h"
#include "platform/kernel/pool.h"

namespace zel::facetracker {

const ScaleMap* FindScaleMap(int srcWidth, int dstWidth) {
  for (int i = 0; i < kScaleMapCount; ++i)
    if (kScaleMaps[i].srcWidth == srcWidth && kScaleMaps[i].dstWidth == dstWidth) return &kScaleMaps[i];
  return nullptr;
}

namespace {

// (a * wA + b * wB) / 100 for sums up to 25,500, without the division.
inline unsigned char Percent(unsigned a, unsigned b, unsigned wA, unsigned wB) {
  // 5243 / 2^19 is slightly above 1/100, so exact multiples of 100 do not drop by one: 25,500
  // gives 255 and 25,499 gives 254. The product stays below 2^32 as long as the weights add up to
  // 100.
  return static_cast<unsigned char>(((a * wA + b * wB) * 5243u) >> 19);
}

// An entry as the line loop takes it: a copy is a blend of a byte with itself
// at 100/0, which (a * 100) / 100 gives back exactly, so the loop has no branch.
struct Blend {
  // Byte offsets into the source line, not pixel numbers.
  std::uint16_t lumaA, lumaB, chromaA, chromaB;
  std::uint8_t weightA, weightB;
};

// The blends of every table, made once.
const std::vector<Blend>& BlendsOf(const ScaleMap& map) {
  static const std::vector<std::vector<Blend>> all = [] {
    std::vector<std::vector<Blend>> out;
    for (int i = 0; i < kScaleMapCount; ++i) {
      std::vector<Blend> blends;
      for (int k = 0; k < kScaleMaps[i].dstWidth; ++k) {
        const ScaleEntry& e = kScaleMaps[i].entries[k];
        // A zero second weight marks a copy; its B offsets are replaced by the A ones, so the
        // table's own B offsets are not read for it.
        const bool copy = e.weightB == 0;
        blends.push_back({static_cast<std::uint16_t>(e.lumaA), static_cast<std::uint16_t>(copy ? e.lumaA : e.lumaB),
                          static_cast<std::uint16_t>(e.chromaA), static_cast<std::uint16_t>(copy ? e.chromaA : e.chromaB),
                          static_cast<std::uint8_t>(copy ? 100 : e.weightA), static_cast<std::uint8_t>(e.weightB)});
      }
      out.push_back(std::move(blends));
    }
    return out;
  }();
  return all[static_cast<std::size_t>(&map - kScaleMaps)];
}

void ConvertBlends(const unsigned char* __restrict line, unsigned char* __restrict out, const Blend* e, std::size_t from,
                   std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    out[2 * k] = Percent(line[e[k].lumaA], line[e[k].lumaB], e[k].weightA, e[k].weightB);
    out[2 * k + 1] = Percent(line[e[k].chromaA], line[e[k].chromaB], e[k].weightA, e[k].weightB);
  }
}

#if ZEL_SIMD_X86
// The line as blocks for the VBMI kernel.
std::vector<ScaleBlock> PlanBlocks(const std::vector<Blend>& blends, int srcWidth) {
  const int lineBytes = 2 * srcWidth;
  // Rounds down: a width of 720 gives 22 blocks, and the last 16 pixels are left to the plain
  // loop.
  std::vector<ScaleBlock> blocks(blends.size() / 32);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    ScaleBlock& k = blocks[b];
    int lo = lineBytes, hi = 0;
    for (std::size_t j = 0; j < 64; ++j) {
      const Blend& e = blends[32 * b + j / 2];
      const int a = j % 2 ? e.chromaA : e.lumaA, c = j % 2 ? e.chromaB : e.lumaB;
      lo = std::min({lo, a, c});
      hi = std::max({hi, a, c});
    }
    // Offsets from the window's start must stay within 0..127; a block that spans more keeps ok
    // false.
    if (hi - lo > 127) continue;
    k.ok = true;
    k.window = lo;
    const int inside = lineBytes - lo;
    // The masks keep the 128-byte load from reading past the line's end. With 80 bytes left,
    // loadLow is all ones and loadHigh has its low 16 bits set. The full cases are split off
    // because shifting a 64-bit value by 64 is undefined.
    k.loadLow = inside >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inside) - 1;
    k.loadHigh = inside >= 128 ? ~std::uint64_t{0} : inside <= 64 ? 0 : (std::uint64_t{1} << (inside - 64)) - 1;
    for (std::size_t j = 0; j < 64; ++j) {
      const Blend& e = blends[32 * b + j / 2];
      k.pickA[j] = static_cast<std::uint8_t>((j % 2 ? e.chromaA : e.lumaA) - lo);
      k.pickB[j] = static_cast<std::uint8_t>((j % 2 ? e.chromaB : e.lumaB) - lo);
      // Weights go in unpack order, unlike the picks: output byte 8 has its weight in slot 32,
      // byte 16 in slot 8.
      k.weightA[WeightSlot(static_cast<int>(j))] = e.weightA;
      k.weightB[WeightSlot(static_cast<int>(j))] = e.weightB;
    }
  }
  return blocks;
}

const std::vector<ScaleBlock>& BlocksOf(const ScaleMap& map) {
  static const std::vector<std::vector<ScaleBlock>> all = [] {
    std::vector<std::vector<ScaleBlock>> out;
    for (int i = 0; i < kScaleMapCount; ++i) out.push_back(PlanBlocks(BlendsOf(kScaleMaps[i]), kScaleMaps[i].srcWidth));
    return out;
  }();
  return all[static_cast<std::size_t>(&map - kScaleMaps)];
}

// Whole blocks by the kernel where their sources fit its window, the others
// (and the pixels after the last whole block) by the plain loop.
std::size_t ConvertLineVbmi(const unsigned char* line, unsigned char* out, const std::vector<Blend>& blends,
                            const std::vector<ScaleBlock>& blocks) {
  const std::size_t n = blocks.size();
  for (std::size_t b = 0; b < n;) {
    if (blocks[b].ok) {
      // The kernel stops at the first block that is not ok, and since block b is ok the loop
      // always advances.
      b = ConvertBlocksAvx512Vbmi(line, out, blocks.data(), b, n);
    } else {
      ConvertBlends(line, out, blends.data(), 32 * b, 32 * b + 32);
      ++b;
    }
  }
  return 32 * n;
}
#endif

void ConvertLine(const unsigned char* line, unsigned char* out, const ScaleMap& map, [[maybe_unused]] bool vbmi) {
  const std::vector<Blend>& blends = BlendsOf(map);
  std::size_t done = 0;
#if ZEL_SIMD_X86
  // The plans are built on the first line that takes this path, so other processors never pay for
  // them.
  if (vbmi) done = ConvertLineVbmi(line, out, blends, BlocksOf(map));
#endif
  ConvertBlends(line, out, blends.data(), done, blends.size());
}

}  // namespace

void ScaleFrame(const unsigned char* src, unsigned char* dst, int srcWidth, int srcHeight, int dstWidth,
                int dstHeight) {
  if (!src || !dst || srcHeight <= 0 || dstHeight <= 0) return;
  const std::size_t outLine = static_cast<std::size_t>(dstWidth) * 2;
  auto* line = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, outLine, PoolTag("Wdm ")));
  if (!line) return;
  const ScaleMap* map = FindScaleMap(srcWidth, dstWidth);
  if (!map) {
    // The buffer is taken before the table is looked up, so this exit has to give it back; dst
    // stays untouched.
    ExFreePoolWithTag(line, PoolTag("Wdm "));
    return;
  }
  const std::size_t inLine = static_cast<std::size_t>(srcWidth) * 2;
  // A 7-bit fixed-point source step; output line k shows source line
  // (k * step) >> 7, also when that skips source lines.
  const long long step = static_cast<long long>(srcHeight) * 128 / dstHeight;
  // The kernel is chosen once a frame.
  const bool vbmi = cpu::Has(cpu::kAvx512Bw | cpu::kAvx512Vbmi);
  // No source line has this number, so the first output line is always converted.
  long long converted = -1;
  for (long long k = 0; k < dstHeight; ++k) {
    const long long s = (k * step) >> 7;
    // s never decreases with k, so equal values come in a row and one line buffer is enough when
    // lines repeat.
    if (s != converted) {
      ConvertLine(src + static_cast<std::size_t>(s) * inLine, line, *map, vbmi);
      converted = s;
    }
    std::memcpy(dst + static_cast<std::size_t>(k) * outLine, line, outLine);
  }
  ExFreePoolWithTag(line, PoolTag("Wdm "));
}

}  // namespace zel::facetracker
