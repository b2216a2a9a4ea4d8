// Exactness against libjpeg-turbo as the oracle, on frames it encodes:
// (a) the dequantised coefficients are the ones libjpeg reads, (b) the
// pixels are the inverse transform's formulas applied to those coefficients,
// byte for byte, (c) they are within 1 of libjpeg-turbo's accurate decode.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/internal/idct.h"
#include "kernel/decoder/streamdecoder.h"
#include "kernel/decoder/tests/testframes.h"
#include "platform/kernel/pool.h"
#include "platform/testsupport/cputier.h"

namespace {

using zel::testframes::Bytes;
using zel::testframes::EncodeOptions;

// The inverse transform written straight from its formulas, in 64-bit
// integers reduced to the 32 bits the decoder works in before each shift.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// One pass over 8 values. Inputs 0, 2, 4 and 6 give the even part e, inputs 1, 3, 5 and 7 the odd
// part o, and each output pair is their sum and difference. The constants are cosine factors
// scaled by 8192, such as 4433 / 8192 = 0.5412, and the results keep that scale for the caller to
// round off.
void ReferencePass(const std::int64_t x[8], std::int64_t y[8]) {
  constexpr std::int64_t c1 = 2446, c2 = 3196, c3 = 4433, c4 = 6270, c5 = 7373, c6 = 9633, c7 = 12299,
                         c8 = 15137, c9 = 16069, c10 = 16819, c11 = 20995, c12 = 25172;
  std::int64_t z1 = (x[2] + x[6]) * c3;
  const std::int64_t t2 = z1 - x[6] * c8, t3 = z1 + x[2] * c4;
  // These two inputs have factor 1, so they are only brought to the scale of the constants.
  const std::int64_t t0 = (x[0] + x[4]) * 8192, t1 = (x[0] - x[4]) * 8192;
  const std::int64_t e0 = t0 + t3, e3 = t0 - t3, e1 = t1 + t2, e2 = t1 - t2;
  // Shared by z3 and z4, which saves a multiplication; it has to be ready before either of them.
  const std::int64_t z5 = (x[7] + x[3] + x[5] + x[1]) * c6;
  z1 = (x[7] + x[1]) * -c5;
  const std::int64_t z2 = (x[5] + x[3]) * -c11;
  const std::int64_t z3 = (x[7] + x[3]) * -c9 + z5;
  const std::int64_t z4 = (x[5] + x[1]) * -c2 + z5;
  const std::int64_t o0 = x[7] * c1 + z1 + z3, o1 = x[5] * c10 + z2 + z4;
  const std::int64_t o2 = x[3] * c12 + z2 + z3, o3 = x[1] * c7 + z1 + z4;
  // Outputs k and 7 - k use the same two parts with opposite sign.
  y[0] = e0 + o3, y[7] = e0 - o3, y[1] = e1 + o2, y[6] = e1 - o2;
  y[2] = e2 + o1, y[5] = e2 - o1, y[3] = e3 + o0, y[4] = e3 - o0;
}

// Rows first, then columns, with the half-way values cut to 16 bits. The order is part of the
// result, because each pass rounds: columns first could differ in the last bit.
void ReferenceIdct(const std::int16_t* in, std::uint8_t* out) {
  std::int16_t ws[64];
  for (int r = 0; r < 8; ++r) {
    std::int64_t x[8], y[8];
    bool acZero = true;
    for (int k = 0; k < 8; ++k) {
      x[k] = in[8 * r + k];
      if (k > 0 && x[k] != 0) acZero = false;
    }
    // A row with only its first value set gives the same as the full pass: (x * 8192 + 1024) >> 11
    // is exactly x * 4.
    if (acZero) {
      for (int k = 0; k < 8; ++k) ws[8 * r + k] = static_cast<std::int16_t>(x[0] * 4);
      continue;
    }
    ReferencePass(x, y);
    // Drops 11 of the 13 scale bits and keeps 2 for the second pass; 1024 is the rounding half.
    // The shifted value can exceed 16 bits, and then the narrowing shows in the picture: 33,000 is
    // carried on as -32,536.
    for (int k = 0; k < 8; ++k) ws[8 * r + k] = static_cast<std::int16_t>(Wrap32(y[k] + 1024) >> 11);
  }
  for (int c = 0; c < 8; ++c) {
    std::int64_t x[8], y[8];
    bool acZero = true;
    for (int k = 0; k < 8; ++k) {
      x[k] = ws[8 * k + c];
      if (k > 0 && x[k] != 0) acZero = false;
    }
    int v[8];
    if (acZero) {
      // The full pass reduced to one value: (x * 8192 + 131072) >> 18 equals (x + 16) >> 5. A
      // block with only a first coefficient of 100 has 400 after the rows, then 416 >> 5 = 13, and
      // every sample is 141.
      for (int k = 0; k < 8; ++k) v[k] = ((x[0] + 16) >> 5) + 128;
    } else {
      ReferencePass(x, y);
      // The shift of 18 removes the 13 scale bits, the 2 kept by the rows and 3 for the
      // transform's factor of 8. Adding 128 moves the signed result to the sample range.
      for (int k = 0; k < 8; ++k) v[k] = static_cast<std::int16_t>(Wrap32(y[k] + 131072) >> 18) + 128;
    }
    // Clamped after the 128 is added: 300 becomes 255 and -5 becomes 0.
    for (int k = 0; k < 8; ++k) out[8 * k + c] = static_cast<std::uint8_t>(v[k] < 0 ? 0 : v[k] > 255 ? 255 : v[k]);
  }
}

// Multiplies in unsigned arithmetic, where overflow is defined, and keeps the low 16 bits.
// Ordinary signs survive, -3 * 16 giving -48, while a product of 40,000 wraps to -25,536.
std::int16_t Dequantised(const zel::testframes::ComponentCoefficients& c, int bx, int by, int k) {
  return static_cast<std::int16_t>(static_cast<std::uint32_t>(c.Block(bx, by)[k]) * c.quant[k]);
}

// The YUY2 picture the formulas give for libjpeg's coefficients.
Bytes ReferencePicture(const zel::testframes::Coefficients& co) {
  std::vector<Bytes> planes;
  for (const auto& c : co.components) {
    // Planes are whole blocks wide and may reach past the picture, so this width and not the
    // picture's is the row stride.
    const int pw = c.widthBlocks * 8;
    Bytes plane(static_cast<std::size_t>(pw) * c.heightBlocks * 8);
    for (int by = 0; by < c.heightBlocks; ++by)
      for (int bx = 0; bx < c.widthBlocks; ++bx) {
        std::int16_t block[64];
        std::uint8_t samples[64];
        for (int k = 0; k < 64; ++k) block[k] = Dequantised(c, bx, by, k);
        ReferenceIdct(block, samples);
        // Puts sample i at row i / 8 and column i % 8 of its block: sample 10 of block (2, 1)
        // lands in row 9, column 18.
        for (int i = 0; i < 64; ++i)
          plane[static_cast<std::size_t>(by * 8 + i / 8) * pw + bx * 8 + i % 8] = samples[i];
      }
    planes.push_back(std::move(plane));
  }
  // One chroma stride serves both chroma planes, which have the same size in these frames.
  const int yw = co.components[0].widthBlocks * 8, cw = co.components[1].widthBlocks * 8;
  Bytes out(static_cast<std::size_t>(co.width) * 2 * co.height);
  for (int y = 0; y < co.height; ++y)
    for (int x = 0; x < co.width; ++x) {
      // Luma takes the even bytes. The odd bytes alternate between the planes of components 1 and
      // 2, both read at column x / 2: pixels 4 and 5 share chroma column 2. Rows are not halved,
      // as 4:2:2 reduces chroma only sideways. With an odd width the last pixel carries component
      // 1 only.
      out[(static_cast<std::size_t>(y) * co.width + x) * 2] = planes[0][static_cast<std::size_t>(y) * yw + x];
      out[(static_cast<std::size_t>(y) * co.width + x) * 2 + 1] =
          planes[x & 1 ? 2 : 1][static_cast<std::size_t>(y) * cw + x / 2];
    }
  return out;
}

struct Case {
  int width, height;
  EncodeOptions options;
};

// Trace label, so that a failure inside a loop over the cases tells which one it was.
std::string Name(const Case& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.options.quality) +
         " restart " + std::to_string(c.options.restartInterval) + (c.options.optimize ? " optimised" : "") +
         (c.options.baseline ? "" : " extended");
}

// Sizes with widths that are not a multiple of 16 and heights that are not
// a multiple of 8, qualities from 16-bit tables up to all-ones tables, with
// and without restarts, standard and per-frame Huffman tables.
const Case kCases[] = {
    {640, 480, {.quality = 85}},
    {632, 480, {.quality = 85, .restartInterval = 4}},
    {97, 53, {.quality = 75}},
    {176, 144, {.quality = 50, .restartInterval = 1}},
    {320, 240, {.quality = 95, .optimize = true}},
    {200, 37, {.quality = 100, .restartInterval = 7}},
    {64, 48, {.quality = 1, .baseline = false}},
    {120, 90, {.quality = 8, .restartInterval = 3, .optimize = true, .baseline = false}},
    {1280, 720, {.quality = 85, .restartInterval = 80}},
};

// Loads and unloads the decoder around each test. The pixel tests go through DecodeDll, while the
// coefficient test steps a DecoderState of its own, since the coefficients are not visible from
// outside.
class Exactness : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DllInitialize(u""), STATUS_SUCCESS); }
  void TearDown() override { DllUnload(); }

  static Bytes DecodeOurs(const Bytes& jpeg, int w, int h) {
    Bytes out(static_cast<std::size_t>(w) * 2 * h);
    const ULONG n = DecodeDll(jpeg.data(), out.data(), static_cast<ULONG>(jpeg.size()), static_cast<ULONG>(out.size()));
    // A short or failed decode is reported here, but the buffer is still handed back and the
    // caller's comparison goes on.
    EXPECT_EQ(n, out.size());
    EXPECT_EQ(zel::pool::Usage(PoolTag("Wdm ")).liveBlocks, 0u);
    return out;
  }
};

TEST_F(Exactness, CoefficientsAreLibjpegsTimesTheQuantisationTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    const Bytes jpeg = zel::testframes::CameraFrame(c.width, c.height, c.options, 3);
    if (!c.options.baseline) {
      // The high digit of the first table byte is 1 for 16-bit entries. Checked so that the cases
      // without the baseline limit really cover such tables.
      ASSERT_EQ(jpeg[zel::testframes::FindMarker(jpeg, 0xDB) + 4] >> 4, 1) << "16-bit table";
    }
    const auto co = zel::testframes::ReadCoefficients(jpeg);
    auto s = std::make_unique<zel::decoder::DecoderState>();
    ASSERT_EQ(zel::decoder::StartFrame(*s, jpeg.data(), static_cast<std::uint32_t>(jpeg.size())), 0);
    ASSERT_EQ(zel::decoder::BeginDecoding(*s), 0);
    int rows = 0, mismatches = 0;
    for (;;) {
      // Must be read before NextLine, which decodes the next MCU row when no lines are left of the
      // current one and changes both counters.
      const bool newRow = s->mcuLinesLeft == 0 && s->linesLeft > 0;
      // Lines already given, divided by 8: with 53 lines in all and 45 left, the next block row is
      // 1.
      const int row = (c.height - s->linesLeft) / 8;
      const BYTE* line = nullptr;
      const int r = zel::decoder::NextLine(*s, &line);
      ASSERT_GE(r, 0);
      // NextLine answers 0 for a line, 1 at the end of the frame and a negative value on failure.
      if (r == 1) break;
      // The coefficients of an MCU row stay the same for all of its lines, so they are compared
      // once, at its first line.
      if (!newRow) continue;
      ++rows;
      for (int b = 0; b < s->blocksPerRow; ++b) {
        // The blocks of a 4:2:2 MCU come as two luma and then one of each chroma component. Block
        // 5 is in MCU 1 and is luma block 3 of the row; block 7 is block 1 of the third component.
        const int m = b / 4, inMcu = b % 4;
        const auto& comp = co.components[inMcu < 2 ? 0 : inMcu - 1];
        const int bx = inMcu < 2 ? 2 * m + inMcu : m;
        // Only the first four mismatches are printed, but all are counted for the check at the
        // end.
        for (int k = 0; k < 64; ++k)
          if (s->rowBlocks[b][k] != Dequantised(comp, bx, row, k) && ++mismatches < 5)
            ADD_FAILURE() << "row " << row << " block " << b << " coefficient " << k << ": "
                          << s->rowBlocks[b][k] << " != " << Dequantised(comp, bx, row, k);
      }
    }
    // Shows that the comparison ran for every row, the partly filled last one included: 53 lines
    // make 7 rows.
    EXPECT_EQ(rows, (c.height + 7) / 8);
    EXPECT_EQ(mismatches, 0);
    zel::decoder::ReleaseFrameBlocks(*s);
  }
}

// On every tier: the transform and the packing of each.
class ExactnessOnTier : public Exactness, public ::testing::WithParamInterface<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, ExactnessOnTier, ZEL_CPU_TIERS, zel::test::TierName);

TEST_P(ExactnessOnTier, PixelsAreTheFormulasAppliedToThoseCoefficients) {
  ZEL_USE_CPU_TIER(GetParam());
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    const Bytes jpeg = zel::testframes::CameraFrame(c.width, c.height, c.options, 5);
    // Uses nothing of the decoder: libjpeg reads the coefficients and the reference formulas turn
    // them into pixels.
    const Bytes expected = ReferencePicture(zel::testframes::ReadCoefficients(jpeg));
    const Bytes ours = DecodeOurs(jpeg, c.width, c.height);
    // Walks to the first byte that differs; reaching the end means that the pictures are equal,
    // and otherwise the message names the place.
    std::size_t firstDifference = 0;
    while (firstDifference < ours.size() && ours[firstDifference] == expected[firstDifference]) ++firstDifference;
    EXPECT_EQ(firstDifference, ours.size()) << "first difference at byte " << firstDifference;
  }
}

// Lines go straight into the caller's rows: each row is the start of the
// decoder's own packed line, and a last MCU that the picture ends inside
// writes nothing past the picture's last byte.
TEST_P(ExactnessOnTier, RowsAreTheLineStartsAndNothingPastThePictureIsWritten) {
  ZEL_USE_CPU_TIER(GetParam());
  constexpr BYTE kGuard = 0xA5;
  constexpr std::size_t kGuardBytes = 64;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    const Bytes jpeg = zel::testframes::CameraFrame(c.width, c.height, c.options, 9);
    const std::size_t picture = static_cast<std::size_t>(c.width) * 2 * c.height;
    // The guard bytes lie behind the picture and are not part of the size passed to DecodeDll, so
    // writing there would overrun the caller's buffer.
    Bytes out(picture + kGuardBytes, kGuard);
    ASSERT_EQ(DecodeDll(jpeg.data(), out.data(), static_cast<ULONG>(jpeg.size()), static_cast<ULONG>(picture)),
              picture);
    for (std::size_t i = picture; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "byte " << i - picture << " past";
    auto s = std::make_unique<zel::decoder::DecoderState>();
    ASSERT_EQ(zel::decoder::StartFrame(*s, jpeg.data(), static_cast<std::uint32_t>(jpeg.size())), 0);
    ASSERT_EQ(zel::decoder::BeginDecoding(*s), 0);
    const std::size_t rowBytes = static_cast<std::size_t>(c.width) * 2;
    int row = 0, differing = 0;
    // Also ends on a negative answer; the row count below then comes out too small and shows the
    // failure.
    for (const BYTE* line = nullptr; zel::decoder::NextLine(*s, &line) == 0; ++row) {
      ASSERT_NE(line, nullptr);
      // Compares only the picture's part of the line. At a width of 97 the line packs 7 MCUs of 32
      // bytes, 224 in all, of which the row takes 194.
      differing += std::memcmp(line, out.data() + rowBytes * row, rowBytes) != 0;
    }
    // Comes after the last comparison, because the lines belong to the decoder and not to the
    // test.
    zel::decoder::ReleaseFrameBlocks(*s);
    EXPECT_EQ(row, c.height);
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(Exactness, WithinOneOfLibjpegTurboAccurateDecode) {
  std::size_t differ = 0, total = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    const Bytes jpeg = zel::testframes::CameraFrame(c.width, c.height, c.options, 7);
    const Bytes theirs = zel::testframes::TurboYuy2(jpeg, TJFLAG_ACCURATEDCT);
    ASSERT_FALSE(theirs.empty());
    const Bytes ours = DecodeOurs(jpeg, c.width, c.height);
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const int d = std::abs(ours[i] - theirs[i]);
      if (d > worst) worst = d;
      // Counts every sample that differs; the check on the worst difference is what makes each of
      // them a difference of 1.
      differ += d != 0;
    }
    total += ours.size();
    EXPECT_LE(worst, 1);
  }
  // For information only: the counts go to the output and the test report, and no limit is set on
  // them.
  std::printf("samples differing by 1 from the accurate decode: %zu of %zu\n", differ, total);
  RecordProperty("differing_samples", std::to_string(differ));
  RecordProperty("samples", std::to_string(total));
}

// Each tier's transforms against the formulas on 20,000 random blocks,
// including extreme coefficients where the 32-bit sums wrap, in rows of an
// odd number of blocks so that the AVX2 pairs leave one block to the single
// path, and with flat blocks between.
class InverseTransform : public ::testing::TestWithParam<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, InverseTransform, ZEL_CPU_TIERS, zel::test::TierName);

TEST_P(InverseTransform, MatchesTheFormulasOnAnyCoefficients) {
  ZEL_USE_CPU_TIER(GetParam());
  constexpr int kRow = 5;
  // A fixed seed gives the same blocks on every run, so a failing trial can be repeated.
  std::mt19937 rng(11);
  auto s = std::make_unique<zel::decoder::DecoderState>();
  alignas(16) std::int16_t blocks[kRow][64];
  alignas(16) BYTE samples[kRow * 64];
  // The state is put together by hand, without StartFrame or any frame blocks: InverseTransformRow
  // gets its block count, its coefficients, its end positions and its output area from here.
  // Samples are 64 bytes per block, one block after the other.
  s->blocksPerRow = kRow;
  s->samples = samples;
  for (int b = 0; b < kRow; ++b) s->rowBlocks[b] = blocks[b];
  for (int trial = 0; trial < 20000 / kRow; ++trial) {
    for (int b = 0; b < kRow; ++b) {
      // Rows have 5 blocks and there are 6 kinds, so the kinds shift by one place per trial and
      // each meets every position in the row: trial 0 has kinds 0 to 4, trial 1 has 5, 0, 1, 2, 3.
      const int kind = (trial * kRow + b) % 6;
      // Full 16-bit range, two middle ranges and small values; kinds 4 and 5 make their own values
      // and do not use it.
      const int range = kind == 0 ? 32768 : kind == 1 ? 2048 : kind == 2 ? 256 : 16;
      for (int k = 0; k < 64; ++k) {
        if (kind == 4)  // sparse, anywhere in 16 bits
          blocks[b][k] = static_cast<std::int16_t>(rng() % 3 == 0 ? static_cast<int>(rng() % 65536) - 32768 : 0);
        else if (kind == 5)  // flat: the decoder marks it and fills it without transforming
          blocks[b][k] = static_cast<std::int16_t>(k == 0 ? static_cast<int>(rng() % 65536) - 32768 : 0);
        else
          blocks[b][k] = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * range)) - range);
      }
      // Has to agree with the block: 1 says that nothing after the first coefficient is set, which
      // lets the transform fill the block flat, and 64 makes no such promise.
      s->endPositions[b] = kind == 5 ? 1 : 64;
    }
    zel::decoder::InverseTransformRow(*s);
    for (int b = 0; b < kRow; ++b) {
      std::uint8_t want[64];
      // Worked out after the transform from the same blocks, so this also relies on the
      // coefficients being left as they were.
      ReferenceIdct(blocks[b], want);
      ASSERT_EQ(0, std::memcmp(want, samples + 64 * b, 64)) << "trial " << trial << " block " << b;
    }
  }
}

}  // namespace
