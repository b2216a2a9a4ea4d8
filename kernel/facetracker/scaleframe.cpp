#include "kernel/facetracker/scaleframe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
  return static_cast<unsigned char>(((a * wA + b * wB) * 5243u) >> 19);
}

// An entry as the line loop takes it: a copy is a blend of a byte with itself
// at 100/0, which (a * 100) / 100 gives back exactly, so the loop has no branch.
struct Blend {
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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZEL_SCALE_VBMI 1
#define ZEL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// GCC 12 takes the undefined source of its own masked intrinsics for an
// uninitialised variable.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// 32 output pixels (64 bytes) a block, picked with byte permutes from a
// 128-byte window of the source line; per output byte its two source bytes
// and its pixel's two weights.
struct Block {
  bool ok = false;
  int window = 0;
  std::uint64_t loadLow = 0, loadHigh = 0;  // the window's bytes inside the line
  alignas(64) std::uint8_t pickA[64], pickB[64];
  alignas(64) std::uint16_t weightA[64], weightB[64];
};

std::vector<Block> PlanBlocks(const std::vector<Blend>& blends, int srcWidth) {
  const int lineBytes = 2 * srcWidth;
  std::vector<Block> blocks(blends.size() / 32);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    Block& k = blocks[b];
    int lo = lineBytes, hi = 0;
    for (std::size_t j = 0; j < 64; ++j) {
      const Blend& e = blends[32 * b + j / 2];
      const int a = j % 2 ? e.chromaA : e.lumaA, c = j % 2 ? e.chromaB : e.lumaB;
      lo = std::min({lo, a, c});
      hi = std::max({hi, a, c});
    }
    if (hi - lo > 127) continue;
    k.ok = true;
    k.window = lo;
    const int inside = lineBytes - lo;
    k.loadLow = inside >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inside) - 1;
    k.loadHigh = inside >= 128 ? ~std::uint64_t{0} : inside <= 64 ? 0 : (std::uint64_t{1} << (inside - 64)) - 1;
    for (std::size_t j = 0; j < 64; ++j) {
      const Blend& e = blends[32 * b + j / 2];
      k.pickA[j] = static_cast<std::uint8_t>((j % 2 ? e.chromaA : e.lumaA) - lo);
      k.pickB[j] = static_cast<std::uint8_t>((j % 2 ? e.chromaB : e.lumaB) - lo);
      k.weightA[j] = e.weightA;
      k.weightB[j] = e.weightB;
    }
  }
  return blocks;
}

ZEL_VBMI inline __m512i Weigh(__m256i a, __m256i b, const std::uint16_t* wA, const std::uint16_t* wB) {
  const __m512i sum = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_cvtepu8_epi16(a), _mm512_loadu_si512(wA)),
                                       _mm512_mullo_epi16(_mm512_cvtepu8_epi16(b), _mm512_loadu_si512(wB)));
  // sum / 100 for sums up to 25,500: (sum * 5243) >> 19 = mulhi(sum, 41944) >> 6.
  return _mm512_srli_epi16(_mm512_mulhi_epu16(sum, _mm512_set1_epi16(static_cast<short>(41944))), 6);
}

// Answers the pixels done (whole blocks from the start).
ZEL_VBMI std::size_t ConvertBlocksVbmi(const unsigned char* line, unsigned char* out, const Blend* blends,
                                       const std::vector<Block>& blocks) {
  std::size_t b = 0;
  for (; b < blocks.size(); ++b) {
    const Block& k = blocks[b];
    if (!k.ok) {
      ConvertBlends(line, out, blends, 32 * b, 32 * b + 32);
      continue;
    }
    const __m512i low = _mm512_maskz_loadu_epi8(k.loadLow, line + k.window);
    const __m512i high = _mm512_maskz_loadu_epi8(k.loadHigh, line + k.window + 64);
    const __m512i a = _mm512_permutex2var_epi8(low, _mm512_load_si512(k.pickA), high);
    const __m512i c = _mm512_permutex2var_epi8(low, _mm512_load_si512(k.pickB), high);
    const __m512i first = Weigh(_mm512_castsi512_si256(a), _mm512_castsi512_si256(c), k.weightA, k.weightB);
    const __m512i second =
        Weigh(_mm512_extracti64x4_epi64(a, 1), _mm512_extracti64x4_epi64(c, 1), k.weightA + 32, k.weightB + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * b), _mm512_cvtepi16_epi8(first));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * b + 32), _mm512_cvtepi16_epi8(second));
  }
  return 32 * b;
}

bool HasVbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}

const std::vector<Block>& BlocksOf(const ScaleMap& map) {
  static const std::vector<std::vector<Block>> all = [] {
    std::vector<std::vector<Block>> out;
    for (int i = 0; i < kScaleMapCount; ++i) out.push_back(PlanBlocks(BlendsOf(kScaleMaps[i]), kScaleMaps[i].srcWidth));
    return out;
  }();
  return all[static_cast<std::size_t>(&map - kScaleMaps)];
}
#endif

void ConvertLine(const unsigned char* line, unsigned char* out, const ScaleMap& map) {
  const std::vector<Blend>& blends = BlendsOf(map);
  std::size_t done = 0;
#if ZEL_SCALE_VBMI
  if (HasVbmi()) done = ConvertBlocksVbmi(line, out, blends.data(), BlocksOf(map));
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
    ExFreePoolWithTag(line, PoolTag("Wdm "));
    return;
  }
  const std::size_t inLine = static_cast<std::size_t>(srcWidth) * 2;
  // A 7-bit fixed-point source step; output line k shows source line
  // (k * step) >> 7, also when that skips source lines.
  const long long step = static_cast<long long>(srcHeight) * 128 / dstHeight;
  long long converted = -1;
  for (long long k = 0; k < dstHeight; ++k) {
    const long long s = (k * step) >> 7;
    if (s != converted) {
      ConvertLine(src + static_cast<std::size_t>(s) * inLine, line, *map);
      converted = s;
    }
    std::memcpy(dst + static_cast<std::size_t>(k) * outLine, line, outLine);
  }
  ExFreePoolWithTag(line, PoolTag("Wdm "));
}

}  // namespace zel::facetracker
