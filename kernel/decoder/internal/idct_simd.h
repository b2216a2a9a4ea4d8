// The inverse transform on vectors, for one SIMD width at a time.
//
// Included by one file per instruction set, always inside an unnamed
// namespace, so each file keeps its own copy compiled for its own target.
// The file first defines ZEL_IDCT_VECTOR (its vector type) and
// ZEL_IDCT_OP(name) (its intrinsic of that name: _mm_##name, _mm256_##name).
// Every operation used works within 128-bit lanes, so the two widths share
// one set of operations as they share one transform.
//
// Each pass runs eight 8-point transforms side by side, one per 16-bit lane.
// The sums of products of the separable LL&M transform are regrouped into
// pairs of 16-bit inputs times 16-bit constants (one multiply-add each):
// e.g. o0 = x7*c1 + (x7 + x1)*-c5 + (x7 + x3)*-c9 + (x1 + x3 + x5 + x7)*c6
// = x1*(c6 - c5) + x3*(c6 - c9) + x5*c6 + x7*(c1 - c5 - c9 + c6). Addition and
// multiplication wrap the same way in any order, so every 32-bit sum is the
// one the straightforward formulas give, bit for bit, for any input.
//
// Rows go first: the block is transposed so that lanes hold rows, the row
// outputs are descaled by 11 bits and kept as 16 bits, transposed back, and
// the column pass descales by 18 bits and adds 128 with saturation to bytes.
//
#pragma once

namespace idct {

struct V {
  using T = ZEL_IDCT_VECTOR;
  static T UnpackLo16(T a, T b) { return ZEL_IDCT_OP(unpacklo_epi16)(a, b); }
  static T UnpackHi16(T a, T b) { return ZEL_IDCT_OP(unpackhi_epi16)(a, b); }
  static T UnpackLo32(T a, T b) { return ZEL_IDCT_OP(unpacklo_epi32)(a, b); }
  static T UnpackHi32(T a, T b) { return ZEL_IDCT_OP(unpackhi_epi32)(a, b); }
  static T UnpackLo64(T a, T b) { return ZEL_IDCT_OP(unpacklo_epi64)(a, b); }
  static T UnpackHi64(T a, T b) { return ZEL_IDCT_OP(unpackhi_epi64)(a, b); }
  static T Madd(T a, T b) { return ZEL_IDCT_OP(madd_epi16)(a, b); }
  static T Add32(T a, T b) { return ZEL_IDCT_OP(add_epi32)(a, b); }
  static T Sub32(T a, T b) { return ZEL_IDCT_OP(sub_epi32)(a, b); }
  static T Add16(T a, T b) { return ZEL_IDCT_OP(add_epi16)(a, b); }
  template <int n>
  static T Shl32(T a) { return ZEL_IDCT_OP(slli_epi32)(a, n); }
  template <int n>
  static T Sar32(T a) { return ZEL_IDCT_OP(srai_epi32)(a, n); }
  static T Packs32(T a, T b) { return ZEL_IDCT_OP(packs_epi32)(a, b); }
  static T Packus16(T a, T b) { return ZEL_IDCT_OP(packus_epi16)(a, b); }
  // `even` for the even 16-bit lane of each pair, `odd` for the odd one.
  static T Pair(int even, int odd) {
    return ZEL_IDCT_OP(set1_epi32)(static_cast<int>(static_cast<unsigned>(odd) << 16 | (even & 0xFFFF)));
  }
  static T Set32(int v) { return ZEL_IDCT_OP(set1_epi32)(v); }
  static T Set16(short v) { return ZEL_IDCT_OP(set1_epi16)(v); }
};

// 13 fractional bits: 0.298631336, 0.390180644, 0.541196100, 0.765366865,
// 0.899976223, 1.175875602, 1.501321110, 1.847759065, 1.961570560,
// 2.053119869, 2.562915447, 3.072711026 times 8,192, rounded.
constexpr int c1 = 2446, c2 = 3196, c3 = 4433, c4 = 6270, c5 = 7373, c6 = 9633, c7 = 12299, c8 = 15137,
              c9 = 16069, c10 = 16819, c11 = 20995, c12 = 25172;

struct Pass {
  using T = V::T;
  // y[k][0] for lanes 0-3, y[k][1] for lanes 4-7, each a 32-bit sum before
  // descaling (the rounding term already added).
  static inline void Run(const T x[8], T round, T y[8][2]) {
    const T x04[2] = {V::UnpackLo16(x[0], x[4]), V::UnpackHi16(x[0], x[4])};
    const T x26[2] = {V::UnpackLo16(x[2], x[6]), V::UnpackHi16(x[2], x[6])};
    const T x13[2] = {V::UnpackLo16(x[1], x[3]), V::UnpackHi16(x[1], x[3])};
    const T x57[2] = {V::UnpackLo16(x[5], x[7]), V::UnpackHi16(x[5], x[7])};
    const T kT0 = V::Pair(8192, 8192), kT1 = V::Pair(8192, -8192);
    const T kT3 = V::Pair(c3 + c4, c3), kT2 = V::Pair(c3, c3 - c8);
    const T kO0a = V::Pair(c6 - c5, c6 - c9), kO0b = V::Pair(c6, c1 - c5 - c9 + c6);
    const T kO1a = V::Pair(c6 - c2, c6 - c11), kO1b = V::Pair(c10 - c11 - c2 + c6, c6);
    const T kO2a = V::Pair(c6, c12 - c11 - c9 + c6), kO2b = V::Pair(c6 - c11, c6 - c9);
    const T kO3a = V::Pair(c7 - c5 - c2 + c6, c6), kO3b = V::Pair(c6 - c2, c6 - c5);
    for (int h = 0; h < 2; ++h) {
      const T t0 = V::Add32(V::Madd(x04[h], kT0), round);
      const T t1 = V::Add32(V::Madd(x04[h], kT1), round);
      const T t3 = V::Madd(x26[h], kT3);
      const T t2 = V::Madd(x26[h], kT2);
      const T e0 = V::Add32(t0, t3), e3 = V::Sub32(t0, t3);
      const T e1 = V::Add32(t1, t2), e2 = V::Sub32(t1, t2);
      const T o0 = V::Add32(V::Madd(x13[h], kO0a), V::Madd(x57[h], kO0b));
      const T o1 = V::Add32(V::Madd(x13[h], kO1a), V::Madd(x57[h], kO1b));
      const T o2 = V::Add32(V::Madd(x13[h], kO2a), V::Madd(x57[h], kO2b));
      const T o3 = V::Add32(V::Madd(x13[h], kO3a), V::Madd(x57[h], kO3b));
      y[0][h] = V::Add32(e0, o3);
      y[7][h] = V::Sub32(e0, o3);
      y[1][h] = V::Add32(e1, o2);
      y[6][h] = V::Sub32(e1, o2);
      y[2][h] = V::Add32(e2, o1);
      y[5][h] = V::Sub32(e2, o1);
      y[3][h] = V::Add32(e3, o0);
      y[4][h] = V::Sub32(e3, o0);
    }
  }
};

inline void Transpose(V::T r[8]) {
  using T = V::T;
  const T a0 = V::UnpackLo16(r[0], r[1]), a1 = V::UnpackHi16(r[0], r[1]);
  const T a2 = V::UnpackLo16(r[2], r[3]), a3 = V::UnpackHi16(r[2], r[3]);
  const T a4 = V::UnpackLo16(r[4], r[5]), a5 = V::UnpackHi16(r[4], r[5]);
  const T a6 = V::UnpackLo16(r[6], r[7]), a7 = V::UnpackHi16(r[6], r[7]);
  const T b0 = V::UnpackLo32(a0, a2), b1 = V::UnpackHi32(a0, a2);
  const T b2 = V::UnpackLo32(a1, a3), b3 = V::UnpackHi32(a1, a3);
  const T b4 = V::UnpackLo32(a4, a6), b5 = V::UnpackHi32(a4, a6);
  const T b6 = V::UnpackLo32(a5, a7), b7 = V::UnpackHi32(a5, a7);
  r[0] = V::UnpackLo64(b0, b4);
  r[1] = V::UnpackHi64(b0, b4);
  r[2] = V::UnpackLo64(b1, b5);
  r[3] = V::UnpackHi64(b1, b5);
  r[4] = V::UnpackLo64(b2, b6);
  r[5] = V::UnpackHi64(b2, b6);
  r[6] = V::UnpackLo64(b3, b7);
  r[7] = V::UnpackHi64(b3, b7);
}

// rows[i]: row i of the coefficients; out[i]: rows 2i and 2i + 1 as bytes.
inline void Transform(V::T rows[8], V::T out[4]) {
  using T = V::T;
  T y[8][2];
  Transpose(rows);
  Pass::Run(rows, V::Set32(1024), y);
  // (y + 1,024) >> 11 kept as 16 bits: bits 11-26 of the sum, sign-extended.
  for (int k = 0; k < 8; ++k)
    rows[k] = V::Packs32(V::Sar32<16>(V::Shl32<5>(y[k][0])),
                         V::Sar32<16>(V::Shl32<5>(y[k][1])));
  Transpose(rows);
  Pass::Run(rows, V::Set32(131072), y);
  // (y + 131,072) >> 18 always fits 16 bits, so the saturating pack is exact.
  const T centre = V::Set16(128);
  T samples[8];
  for (int k = 0; k < 8; ++k)
    samples[k] = V::Add16(V::Packs32(V::Sar32<18>(y[k][0]), V::Sar32<18>(y[k][1])), centre);
  for (int k = 0; k < 4; ++k) out[k] = V::Packus16(samples[2 * k], samples[2 * k + 1]);
}

}  // namespace idct
