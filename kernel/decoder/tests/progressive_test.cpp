// Progressive frames: libjpeg-turbo as the oracle on frames it encodes with
// its standard progression, a scan script of our own and TurboJPEG's
// progressive flag; hand-made frames for end-of-band runs and odd scans.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/streamdecoder.h"
#include "kernel/decoder/tests/nulllines.h"
#include "kernel/decoder/tests/testframes.h"
#include "platform/kernel/pool.h"
#include "platform/testsupport/cputier.h"

namespace {

using zel::testframes::Bytes;
using zel::testframes::EncodeOptions;
using zel::testframes::FindMarker;
using zel::testframes::Scan;

constexpr ULONG kFrameTag = PoolTag("Wdm ");

// Four levels of successive approximation for the luma, bands split in odd
// places, DC refined per component and in pairs, full-precision chroma.
const std::vector<Scan> kDeepScript = {
    {{0, 1, 2}, 0, 0, 0, 2}, {{0}, 1, 2, 0, 3},  {{0}, 3, 63, 0, 3},  {{1}, 1, 63, 0, 2},
    {{2}, 1, 63, 0, 0},      {{0, 1, 2}, 0, 0, 2, 1}, {{0}, 1, 63, 3, 2}, {{0}, 1, 63, 2, 1},
    {{0}, 1, 63, 1, 0},      {{1}, 1, 63, 2, 1},  {{1}, 1, 63, 1, 0},  {{0}, 0, 0, 1, 0},
    {{1, 2}, 0, 0, 1, 0},
};

struct Case {
  const char* name;
  int width, height;
  EncodeOptions options;
  bool turbo = false;  // TurboJPEG's progressive flag instead of the options
};

const Case kCases[] = {
    {"standard progression", 640, 480, {.quality = 85, .progressive = true}},
    {"standard progression, restarts", 632, 477, {.quality = 85, .restartInterval = 5, .progressive = true}},
    {"standard progression, restart every MCU", 176, 144, {.quality = 50, .restartInterval = 1, .progressive = true}},
    {"standard progression, 16-bit tables", 97, 53, {.quality = 3, .baseline = false, .progressive = true}},
    {"deep script", 320, 240, {.quality = 90, .scans = kDeepScript}},
    {"deep script, restarts", 200, 37, {.quality = 75, .restartInterval = 3, .scans = kDeepScript}},
    {"TurboJPEG progressive", 640, 480, {.quality = 85}, true},
    {"TurboJPEG progressive, odd size", 333, 101, {.quality = 95}, true},
};

Bytes Encode(const Case& c, unsigned seed) {
  const Bytes rgb = zel::testframes::RenderScene(c.width, c.height, seed);
  if (c.turbo) return zel::testframes::EncodeTurboProgressive(rgb, c.width, c.height, c.options.quality);
  return zel::testframes::Encode(rgb, c.width, c.height, c.options);
}

bool IsProgressive(const Bytes& jpeg) { return FindMarker(jpeg, 0xC2) >= 0; }

// Pictures compared byte for byte, naming the first difference.
::testing::AssertionResult Same(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return ::testing::AssertionFailure() << "first difference at byte " << i;
  return ::testing::AssertionSuccess();
}

class Progressive : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DllInitialize(u""), STATUS_SUCCESS); }
  void TearDown() override {
    zel::pool::ClearFailures();
    DllUnload();
  }
  static ULONG Decode(const Bytes& jpeg, Bytes& out) {
    const ULONG n = DecodeDll(jpeg.data(), out.data(), static_cast<ULONG>(jpeg.size()), static_cast<ULONG>(out.size()));
    EXPECT_EQ(zel::pool::Usage(kFrameTag).liveBlocks, 0u);
    return n;
  }
  static Bytes Decode(const Bytes& jpeg, int w, int h) {
    Bytes out(static_cast<std::size_t>(w) * 2 * h, 0xA5);
    EXPECT_EQ(Decode(jpeg, out), out.size());
    return out;
  }
  static ULONG Result(const Bytes& jpeg, int w, int h) {
    Bytes out(static_cast<std::size_t>(w) * 2 * h);
    return Decode(jpeg, out);
  }
};

// The stores after all scans hold exactly the quantised coefficients libjpeg
// reads from the file.
TEST_F(Progressive, StoresHoldLibjpegsCoefficients) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = Encode(c, 3);
    ASSERT_TRUE(IsProgressive(jpeg));
    const auto co = zel::testframes::ReadCoefficients(jpeg);
    auto s = std::make_unique<zel::decoder::DecoderState>();
    ASSERT_EQ(zel::decoder::StartFrame(*s, jpeg.data(), static_cast<std::uint32_t>(jpeg.size())), 0);
    ASSERT_EQ(zel::decoder::BeginDecoding(*s), 0);
    int mismatches = 0;
    for (int ci = 0; ci < 3; ++ci) {
      const auto& comp = co.components[ci];
      const auto& dc = *s->dcStores[ci];
      const auto& ac = *s->acStores[ci];
      ASSERT_EQ(dc.gridWidth, comp.widthBlocks);
      ASSERT_EQ(dc.gridHeight, comp.heightBlocks);
      ASSERT_EQ(ac.blockSize, 128);
      for (int y = 0; y < comp.heightBlocks; ++y)
        for (int x = 0; x < comp.widthBlocks; ++x) {
          const std::size_t index = static_cast<std::size_t>(y) * comp.widthBlocks + x;
          const std::int16_t* theirs = comp.Block(x, y);
          const std::int16_t* ours = ac.data + 64 * index;
          bool same = dc.data[index] == theirs[0] && ours[0] == 0;
          for (int k = 1; k < 64; ++k) same = same && ours[k] == theirs[k];
          if (!same && ++mismatches < 5) ADD_FAILURE() << "component " << ci << " block " << x << "," << y;
        }
    }
    EXPECT_EQ(mismatches, 0);
    zel::decoder::ReleaseFrameBlocks(*s);
  }
}

// The picture equals, byte for byte, our picture of a baseline frame with
// the same coefficients, and is within 1 of libjpeg-turbo's accurate decode,
// on every tier (the loader's dequantisation has one kernel per tier).
class ProgressiveOnTier : public Progressive, public ::testing::WithParamInterface<zel::cpu::Tier> {};
INSTANTIATE_TEST_SUITE_P(Tiers, ProgressiveOnTier, ZEL_CPU_TIERS, zel::test::TierName);

TEST_P(ProgressiveOnTier, PictureIsTheBaselineFramesAndWithinOneOfLibjpegTurbo) {
  ZEL_USE_CPU_TIER(GetParam());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = Encode(c, 5);
    const Bytes baseline = zel::testframes::ToBaseline(jpeg);
    ASSERT_FALSE(IsProgressive(baseline));
    const Bytes ours = Decode(jpeg, c.width, c.height);
    EXPECT_TRUE(Same(ours, Decode(baseline, c.width, c.height)));
    const Bytes theirs = zel::testframes::TurboYuy2(jpeg, TJFLAG_ACCURATEDCT);
    ASSERT_EQ(theirs.size(), ours.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    EXPECT_LE(worst, 1);
  }
}

// The offset of the n-th scan header of a progressive frame.
std::size_t ScanHeader(const Bytes& jpeg, int n) {
  const long at = FindMarker(jpeg, 0xDA, n);
  EXPECT_GE(at, 0);
  return static_cast<std::size_t>(at);
}

struct ScanEdit {
  const char* name;
  bool decodes;
  std::function<void(Bytes&)> apply;
};

// The standard progression of a three-component frame: scan 1 is an AC
// first scan of the luma (Ss, Se at +7, +8 from the marker), scan 6 the DC
// refinement of all three (Ss, Se, Ah/Al at +11, +12, +13), when every
// table is defined, so only the check under test can fail.
TEST_F(Progressive, ScanHeadersAreChecked) {
  const Bytes good = zel::testframes::CameraFrame(96, 48, {.progressive = true});
  const auto field = [](Bytes& j, int scan, int offset) -> std::uint8_t& { return j[ScanHeader(j, scan) + offset]; };
  const ScanEdit edits[] = {
      {"as encoded", true, [](Bytes&) {}},
      {"DC scan with spectral end 5", false, [&](Bytes& j) { field(j, 6, 12) = 5; }},
      {"AC scan with two components", false,
       [&](Bytes& j) {
         // The DC scan of three components turned into an AC scan of two.
         const std::size_t at = ScanHeader(j, 6);
         j[at + 3] = 10;
         j[at + 4] = 2;
         j.erase(j.begin() + static_cast<long>(at) + 9, j.begin() + static_cast<long>(at) + 11);
         j[at + 9] = 1;
         j[at + 10] = 5;
       }},
      {"spectral start above end", false, [&](Bytes& j) { field(j, 1, 7) = 6, field(j, 1, 8) = 5; }},
      {"spectral end 64", false, [&](Bytes& j) { field(j, 1, 8) = 64; }},
      {"refinement with Ah 2 and Al 0", false, [&](Bytes& j) { field(j, 6, 13) = 0x20; }},
      {"component not in the frame", false, [&](Bytes& j) { field(j, 1, 5) = 9; }},
      {"AC scan with an undefined table", false, [&](Bytes& j) { field(j, 1, 6) = 0x03; }},
  };
  ASSERT_EQ(good[ScanHeader(good, 0) + 4], 3);
  ASSERT_EQ(good[ScanHeader(good, 6) + 13], 0x10);
  for (const ScanEdit& e : edits) {
    SCOPED_TRACE(e.name);
    Bytes j = good;
    e.apply(j);
    EXPECT_EQ(Result(j, 96, 48), e.decodes ? 96u * 2 * 48 : 0u);
  }
}

TEST_F(Progressive, RestartMarkersMustComeInSequence) {
  const Bytes good = zel::testframes::CameraFrame(96, 48, {.restartInterval = 2, .progressive = true});
  EXPECT_EQ(Result(good, 96, 48), 96u * 2 * 48);
  Bytes wrong = good;
  const long second = FindMarker(wrong, 0xD1);
  ASSERT_GE(second, 0);
  wrong[second + 1] = 0xD2;
  EXPECT_EQ(Result(wrong, 96, 48), 0u);
}

// A frame that stops after some of its scans shows what those scans brought,
// exactly as if it had ended there with its end-of-image marker; even a cut
// inside a scan's data gives a whole picture.
TEST_F(Progressive, FrameWithoutEndOfImageDecodesWhatArrived) {
  const Bytes whole = zel::testframes::CameraFrame(160, 120, {.progressive = true}, 4);
  const Bytes full = Decode(whole, 160, 120);
  for (int scans : {1, 4, 9}) {
    SCOPED_TRACE(scans);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(ScanHeader(whole, scans)));
    Bytes ended = cut;
    ended.insert(ended.end(), {0xFF, 0xD9});
    const Bytes picture = Decode(cut, 160, 120);
    EXPECT_TRUE(Same(picture, Decode(ended, 160, 120)));
    EXPECT_FALSE(Same(picture, full));
  }
  const Bytes midScan(whole.begin(), whole.begin() + static_cast<long>(ScanHeader(whole, 2)) + 40);
  EXPECT_EQ(Result(midScan, 160, 120), 160u * 2 * 120);
}

TEST_F(Progressive, EveryAllocationFailureFailsTheFrameCleanly) {
  const Bytes jpeg = zel::testframes::CameraFrame(96, 48, {.restartInterval = 2, .progressive = true});
  zel::pool::ResetCounters();
  ASSERT_EQ(Result(jpeg, 96, 48), 96u * 2 * 48);
  const std::size_t allocations = zel::pool::Usage(kFrameTag).allocations;
  // Beyond the sequential frame's blocks: a record and a data area for each
  // of the six stores.
  EXPECT_GE(allocations, 13u + 12u);
  for (std::size_t i = 0; i < allocations; ++i) {
    SCOPED_TRACE(i);
    zel::pool::FailAfter(i, 1);
    Bytes out(96 * 2 * 48, 0xA5);
    EXPECT_EQ(Decode(jpeg, out), 0u);
    EXPECT_TRUE(Same(out, Bytes(out.size(), 0xA5)));
    zel::pool::ClearFailures();
  }
  EXPECT_EQ(Result(jpeg, 96, 48), 96u * 2 * 48);
}

// Other layouts decode to the end without failing but give no lines. A
// one-component frame's blocks are its MCUs whatever sampling its header
// names, so even 15 x 15 asks for no larger stores.
TEST_F(Progressive, OtherLayoutsDecodeButProduceNoLines) {
  struct Layout {
    const char* name;
    EncodeOptions options;
    std::uint8_t greySampling;  // written into the frame header when non-zero
  };
  const Layout layouts[] = {{"grey", {.grey = true, .progressive = true}, 0},
                            {"grey sampled 15x15", {.grey = true, .progressive = true}, 0xFF},
                            {"4:4:4", {.lumaH = 1, .lumaV = 1, .progressive = true}, 0},
                            {"4:2:0", {.lumaH = 2, .lumaV = 2, .progressive = true}, 0}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    Bytes jpeg = zel::testframes::CameraFrame(96, 64, l.options);
    if (l.greySampling) jpeg[FindMarker(jpeg, 0xC2) + 11] = l.greySampling;
    EXPECT_EQ(Result(jpeg, 96, 64), 0u);
    auto s = std::make_unique<zel::decoder::DecoderState>();
    ASSERT_EQ(zel::decoder::StartFrame(*s, jpeg.data(), static_cast<std::uint32_t>(jpeg.size())), 0);
    ASSERT_EQ(zel::decoder::BeginDecoding(*s), 0);
    if (l.options.grey) {
      EXPECT_EQ(s->acStores[0]->gridWidth, 12);
      EXPECT_EQ(s->acStores[0]->gridHeight, 8);
    }
    zel::decoder::testing::ExpectOnlyNullLines(*s, 64);
    zel::decoder::ReleaseFrameBlocks(*s);
  }
}

// Hand-made frames: 64 x 8, 4:2:2, so the luma has a row of 8 blocks.
class BitWriter {
 public:
  void Put(unsigned bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      byte_ = byte_ << 1 | (bits >> i & 1);
      if (++count_ == 8) Flush();
    }
  }
  // Pads the last byte with 1-bits and hands over the scan's bytes.
  Bytes Take() {
    while (count_) Put(1, 1);
    Bytes out;
    out.swap(bytes_);
    return out;
  }

 private:
  void Flush() {
    bytes_.push_back(static_cast<std::uint8_t>(byte_));
    if (byte_ == 0xFF) bytes_.push_back(0);
    byte_ = 0;
    count_ = 0;
  }
  Bytes bytes_;
  unsigned byte_ = 0;
  int count_ = 0;
};

// Frame headers, one quantisation table of ones, a DC table whose only code
// "0" is category 0 and an AC table with 2-bit codes 00 = (run 0, size 1),
// 01 = EOB2 (an end-of-band run of 4 to 7 blocks), 10 = EOB.
Bytes HandMadeHeaders() {
  const std::uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  Bytes j(sizeof start + 64, 1);  // the table fills the rest
  std::copy(std::begin(start), std::end(start), j.begin());
  j.insert(j.end(), {0xFF, 0xC2, 0x00, 0x11, 8, 0x00, 8, 0x00, 64, 3, 1, 0x21, 0, 2, 0x11, 0, 3, 0x11, 0});
  j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x16, 0x10, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x20, 0x00});
  return j;
}

void AddScan(Bytes& j, std::initializer_list<std::uint8_t> ids, int ss, int se, const Bytes& data) {
  j.insert(j.end(), {0xFF, 0xDA, 0x00, static_cast<std::uint8_t>(6 + 2 * ids.size()),
                     static_cast<std::uint8_t>(ids.size())});
  for (std::uint8_t id : ids) j.insert(j.end(), {id, 0x00});
  j.insert(j.end(), {static_cast<std::uint8_t>(ss), static_cast<std::uint8_t>(se), 0x00});
  j.insert(j.end(), data.begin(), data.end());
}

Bytes DcFirstOfAllBlocks() {
  BitWriter w;
  w.Put(0, 16);  // 4 MCUs of 4 blocks, each difference 0
  return w.Take();
}

TEST_F(Progressive, EndOfBandRunOfFiveSkipsFiveBlocks) {
  Bytes j = HandMadeHeaders();
  AddScan(j, {1, 2, 3}, 0, 0, DcFirstOfAllBlocks());
  BitWriter w;
  w.Put(0b001, 3);  // block 0: coefficient 1 = +1
  w.Put(0b01, 2);   // EOB2 with the extra bits 10: this block and 5 more
  w.Put(0b10, 2);   //   end their band, so blocks 1 to 5 are skipped
  for (int block = 6; block < 8; ++block) {
    w.Put(0b000, 3);  // coefficient 1 = -1
    w.Put(0b10, 2);   // EOB
  }
  AddScan(j, {1}, 1, 63, w.Take());
  j.insert(j.end(), {0xFF, 0xD9});

  auto s = std::make_unique<zel::decoder::DecoderState>();
  ASSERT_EQ(zel::decoder::StartFrame(*s, j.data(), static_cast<std::uint32_t>(j.size())), 0);
  ASSERT_EQ(zel::decoder::BeginDecoding(*s), 0);
  const auto& ac = *s->acStores[0];
  ASSERT_EQ(ac.gridWidth, 8);
  const int expected[8] = {1, 0, 0, 0, 0, 0, -1, -1};
  for (int x = 0; x < 8; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(ac.data[64 * x + 1], expected[x]);
    int others = 0;
    for (int k = 0; k < 64; ++k) others += k != 1 && ac.data[64 * x + k] != 0;
    EXPECT_EQ(others, 0);
  }
  zel::decoder::ReleaseFrameBlocks(*s);
  EXPECT_EQ(Result(j, 64, 8), 64u * 2 * 8);
}

// A DC scan that names the luma twice walks two luma blocks per MCU too
// many and leaves the store's grid half-way: the frame fails.
TEST_F(Progressive, BlockOutsideTheStoreFails) {
  Bytes j = HandMadeHeaders();
  AddScan(j, {1, 1}, 0, 0, DcFirstOfAllBlocks());
  j.insert(j.end(), {0xFF, 0xD9});
  EXPECT_EQ(Result(j, 64, 8), 0u);
  Bytes once = HandMadeHeaders();
  AddScan(once, {1, 2, 3}, 0, 0, DcFirstOfAllBlocks());
  once.insert(once.end(), {0xFF, 0xD9});
  EXPECT_EQ(Result(once, 64, 8), 64u * 2 * 8);
}

}  // namespace
