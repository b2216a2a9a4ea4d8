// The AVX-512 VBMI row loop of the bilinear scaler and its row weights.
#include "filters/common/internal/bilinear.h"
#include "filters/common/internal/bilinear_groups.h"
#include "filters/common/internal/immintrin.h"

namespace zel::bilinear {
namespace {

// AVX-512: 64 output bytes a block. One byte permute per source row and
// quarter makes the (c0, c1) pairs from a 64-byte window; the per-pixel
// weights are spread over a quarter's bytes by a dword permute whose pattern
// depends only on where the quarter starts within a pixel.

// The spread pattern of a quarter starting `phase` bytes into a pixel.
__m512i SpreadPattern(int phase, int bpp) {
  alignas(64) int idx[16];
  for (int j = 0; j < 16; ++j) idx[j] = (phase + j) / bpp;
  return _mm512_load_si512(idx);
}

// Rows output rows from source rows a and b; w[2r], w[2r + 1] are output row
// r's weights of rows a and b, per output byte when PerByte (no spreading
// left to do), per pixel otherwise.
template <int Rows, int Bpp, bool PerByte>
void Blocks(const BYTE* a, const BYTE* b, BYTE* const* outs, const Columns& plan, const std::uint32_t* const* w) {
  const int blocks = plan.bytes / 64;
  // Dword k*4 + i of the packed result holds quarter k's chunk i; the output
  // wants it at i*4 + k.
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m512i pattern[Bpp];
  for (int p = 0; p < Bpp; ++p) pattern[p] = SpreadPattern(p, Bpp);
  constexpr __mmask64 kEven = 0x5555555555555555ull;
  // Local copies: the stores to the rows could otherwise alias the plan.
  const std::uint8_t* const blockOk = plan.blockOk;
  const int* const blockWindow = plan.blockWindow;
  const std::uint64_t* const blockLoad = plan.blockLoad;
  const std::uint8_t* const quarterMask = plan.quarterMask;
  const std::uint32_t* wr[2 * Rows];
  BYTE* out[Rows];
  for (int r = 0; r < Rows; ++r) {
    out[r] = outs[r];
    wr[2 * r] = w[2 * r];
    wr[2 * r + 1] = w[2 * r + 1];
  }
  for (int k = 0; k < blocks; ++k) {
    if (!blockOk[k]) {
      for (int r = 0; r < Rows; ++r)
        for (int g = 4 * k; g < 4 * k + 4; ++g) GroupSsse3<PerByte>(a, b, out[r], plan, g, wr[2 * r], wr[2 * r + 1]);
      continue;
    }
    const __m512i rowA = _mm512_maskz_loadu_epi8(blockLoad[k], a + blockWindow[k]);
    const __m512i rowB = _mm512_maskz_loadu_epi8(blockLoad[k], b + blockWindow[k]);
    __m512i s[Rows][4];
    for (int q = 0; q < 4; ++q) {
      const __m512i mask = _mm512_loadu_si512(quarterMask + 64 * (4 * k + q));
      const __m512i pa = _mm512_maskz_permutexvar_epi8(kEven, mask, rowA);
      const __m512i pb = _mm512_maskz_permutexvar_epi8(kEven, mask, rowB);
      const int first = 64 * k + 16 * q;
      for (int r = 0; r < Rows; ++r) {
        __m512i wa, wb;
        if constexpr (PerByte) {
          wa = _mm512_loadu_si512(wr[2 * r] + first);
          wb = _mm512_loadu_si512(wr[2 * r + 1] + first);
        } else {
          const int pixel = first / Bpp, phase = first % Bpp;
          const __mmask16 used = static_cast<__mmask16>((1u << ((phase + 15) / Bpp + 1)) - 1);
          wa = _mm512_permutexvar_epi32(pattern[phase], _mm512_maskz_loadu_epi32(used, wr[2 * r] + pixel));
          wb = _mm512_permutexvar_epi32(pattern[phase], _mm512_maskz_loadu_epi32(used, wr[2 * r + 1] + pixel));
        }
        s[r][q] = _mm512_srli_epi32(_mm512_add_epi32(_mm512_madd_epi16(pa, wa), _mm512_madd_epi16(pb, wb)), 10);
      }
    }
    for (int r = 0; r < Rows; ++r) {
      const __m512i packed =
          _mm512_packus_epi16(_mm512_packs_epi32(s[r][0], s[r][1]), _mm512_packs_epi32(s[r][2], s[r][3]));
      _mm512_storeu_si512(out[r] + 64 * k, _mm512_permutexvar_epi32(order, packed));
    }
  }
  const int groups = plan.bytes / 16;
  for (int r = 0; r < Rows; ++r) {
    for (int g = 4 * blocks; g < groups; ++g) GroupSsse3<PerByte>(a, b, out[r], plan, g, wr[2 * r], wr[2 * r + 1]);
    BytesScalar<PerByte>(a, b, out[r], plan, groups * 16, plan.bytes, wr[2 * r], wr[2 * r + 1]);
  }
}

template <int Rows, bool PerByte>
void BlocksOfBpp(const BYTE* a, const BYTE* b, BYTE* const* outs, const Columns& plan, const std::uint32_t* const* w) {
  if (plan.bpp == 3)
    Blocks<Rows, 3, PerByte>(a, b, outs, plan, w);
  else
    Blocks<Rows, 4, PerByte>(a, b, outs, plan, w);
}

}  // namespace

void RowsAvx512(const Columns& plan, const RowJob& job) {
  const std::uint32_t* const* w = job.perByte ? job.byteWeights : job.pixelWeights;
  if (job.rows == 2) {
    if (job.perByte)
      BlocksOfBpp<2, true>(job.a, job.b, job.out, plan, w);
    else
      BlocksOfBpp<2, false>(job.a, job.b, job.out, plan, w);
  } else if (job.perByte) {
    BlocksOfBpp<1, true>(job.a, job.b, job.out, plan, w);
  } else {
    BlocksOfBpp<1, false>(job.a, job.b, job.out, plan, w);
  }
}

// A row's per-pixel weights, as RowWeightsBody makes them: the same
// products in the same order and precision, so the same truncations. Cheaper
// per row than keeping a frame's weights and reading them back from memory.
void RowWeightsDoubleAvx512(const float* u, int dw, float vf, std::uint32_t* wa, std::uint32_t* wb) {
  // Scaling by 1024 is exact and binary rounding is scale-invariant (no
  // product here comes near the subnormals), so (1 - u) * ((1 - v) * 1024)
  // rounds exactly as ((1 - u) * (1 - v)) * 1024 does, with one multiply less.
  const __m512d one = _mm512_set1_pd(1.0), k = _mm512_set1_pd(1024.0), v = _mm512_set1_pd(vf);
  const __m512d oneVk = _mm512_mul_pd(_mm512_sub_pd(one, v), k), vk = _mm512_mul_pd(v, k);
  for (int x = 0; x < dw; x += 8) {
    const __mmask8 m = static_cast<__mmask8>(dw - x >= 8 ? 0xFF : (1u << (dw - x)) - 1);
    const __m512d ux = _mm512_cvtps_pd(_mm256_maskz_loadu_ps(m, u + x));
    const __m512d oneU = _mm512_sub_pd(one, ux);
    const __m256i w00 = _mm512_cvttpd_epi32(_mm512_mul_pd(oneU, oneVk));
    const __m256i w10 = _mm512_cvttpd_epi32(_mm512_mul_pd(oneU, vk));
    const __m256i w01 = _mm512_cvttpd_epi32(_mm512_mul_pd(ux, oneVk));
    const __m256i w11 = _mm512_cvttpd_epi32(_mm512_mul_pd(ux, vk));
    _mm256_mask_storeu_epi32(wa + x, m, _mm256_or_si256(w00, _mm256_slli_epi32(w01, 16)));
    _mm256_mask_storeu_epi32(wb + x, m, _mm256_or_si256(w10, _mm256_slli_epi32(w11, 16)));
  }
}

void RowWeightsFloatAvx512(const float* u, int dw, float vf, std::uint32_t* wa, std::uint32_t* wb) {
  const __m512 one = _mm512_set1_ps(1.0f), k = _mm512_set1_ps(1024.0f), v = _mm512_set1_ps(vf);
  const __m512 oneVk = _mm512_mul_ps(_mm512_sub_ps(one, v), k), vk = _mm512_mul_ps(v, k);
  for (int x = 0; x < dw; x += 16) {
    const __mmask16 m = static_cast<__mmask16>(dw - x >= 16 ? 0xFFFF : (1u << (dw - x)) - 1);
    const __m512 ux = _mm512_maskz_loadu_ps(m, u + x);
    const __m512 oneU = _mm512_sub_ps(one, ux);
    const __m512i w00 = _mm512_cvttps_epi32(_mm512_mul_ps(oneU, oneVk));
    const __m512i w10 = _mm512_cvttps_epi32(_mm512_mul_ps(oneU, vk));
    const __m512i w01 = _mm512_cvttps_epi32(_mm512_mul_ps(ux, oneVk));
    const __m512i w11 = _mm512_cvttps_epi32(_mm512_mul_ps(ux, vk));
    _mm512_mask_storeu_epi32(wa + x, m, _mm512_or_si512(w00, _mm512_slli_epi32(w01, 16)));
    _mm512_mask_storeu_epi32(wb + x, m, _mm512_or_si512(w10, _mm512_slli_epi32(w11, 16)));
  }
}

}  // namespace zel::bilinear
