// The DecodeDll contract and the decoder's handling of odd and broken frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/streamdecoder.h"
#include "kernel/decoder/tests/nulllines.h"
#include "kernel/decoder/tests/testframes.h"
#include "platform/kernel/pool.h"

namespace {

using zel::testframes::Bytes;
using zel::testframes::CameraFrame;
using zel::testframes::FindMarker;

// Blocks under this tag belong to a single frame: the Decode helper expects none of them to be
// live once DecodeDll has returned, whether the frame decoded or failed.
constexpr ULONG kFrameTag = PoolTag("Wdm ");
// Blocks under this tag live from DllInitialize to DllUnload, so they are counted only after the
// unload.
constexpr ULONG kStateTag = PoolTag("KCNw");
constexpr std::uint8_t kUntouched = 0xA5;

// Each test runs between one DllInitialize and one DllUnload, because DecodeDll needs the state
// set up at load; without it the answer is 0, as the load test near the end shows. Tests that look
// inside a frame use a DecoderState of their own instead.
class StreamDecoder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DllInitialize(u"\\Registry\\Machine\\System"), STATUS_SUCCESS); }
  void TearDown() override {
    // Comes first, so that a test that stopped at an ASSERT with an allocation failure still armed
    // does not hand it on to the unload or to the next test.
    zel::pool::ClearFailures();
    EXPECT_EQ(DllUnload(), STATUS_SUCCESS);
    EXPECT_EQ(zel::pool::Usage(kStateTag).liveBlocks, 0u);
  }

  struct Result {
    ULONG n;
    Bytes out;
    // True for an empty buffer as well, so with a destination of 0 bytes only the returned count
    // tells anything.
    bool Untouched() const {
      for (auto b : out)
        if (b != kUntouched) return false;
      return true;
    }
  };
  // Decodes into a buffer of dstSize bytes that starts out filled with a
  // marker value; after every call no frame block may be left.
  static Result Decode(const Bytes& jpeg, std::size_t dstSize) {
    Result r{0, Bytes(dstSize, kUntouched)};
    // The count returned is the number of picture bytes written, or 0 when the frame is refused or
    // fails.
    r.n = DecodeDll(jpeg.data(), r.out.data(), static_cast<ULONG>(jpeg.size()), static_cast<ULONG>(dstSize));
    EXPECT_EQ(zel::pool::Usage(kFrameTag).liveBlocks, 0u);
    return r;
  }
  // Two bytes per pixel: 640 x 480 gives 614,400. The width is widened first, so the product is
  // not computed in int.
  static Result Decode(const Bytes& jpeg, int w, int h) { return Decode(jpeg, static_cast<std::size_t>(w) * 2 * h); }
};

TEST_F(StreamDecoder, SizeMustMatchTheFrameExactly) {
  const Bytes jpeg = CameraFrame(640, 480);
  EXPECT_EQ(Decode(jpeg, 614400).n, 614400u);
  // One byte short, one byte over and nothing at all: a wrong size is refused before any output,
  // not clipped or padded.
  for (std::size_t size : {614399u, 614401u, 0u}) {
    SCOPED_TRACE(size);
    const Result r = Decode(jpeg, size);
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(r.Untouched());
  }
}

TEST_F(StreamDecoder, RefusesInputWithoutStartOfImage) {
  Bytes jpeg = CameraFrame(64, 48);
  const Result whole = Decode(jpeg, 64, 48);
  EXPECT_EQ(whole.n, 64u * 2 * 48);
  // In turn: a wrong first byte, an end-of-image code in place of the start, the marker moved to
  // offset 2, and a single byte, too short for a marker. DecodeDll wants the marker at byte 0,
  // whereas StartFrame, tested on its own below, finds it behind 100 leading bytes.
  for (auto edit : std::initializer_list<std::function<void(Bytes&)>>{
           [](Bytes& j) { j[0] = 0x00; }, [](Bytes& j) { j[1] = 0xD9; },
           [](Bytes& j) { j.insert(j.begin(), {0x00, 0x01}); }, [](Bytes& j) { j.resize(1); }}) {
    Bytes broken = jpeg;
    edit(broken);
    const Result r = Decode(broken, 64, 48);
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(r.Untouched());
  }
  EXPECT_EQ(DecodeDll(nullptr, nullptr, 0, 0), 0u);
}

TEST_F(StreamDecoder, WidthNotAMultipleOf16TakesTheLineStart) {
  // 632 wide: 40 MCUs of 32 bytes per packed line, 1,264 bytes taken of each;
  // 477 high: the last MCU row gives 5 lines.
  const Bytes jpeg = CameraFrame(632, 477);
  const Result r = Decode(jpeg, 632, 477);
  EXPECT_EQ(r.n, 632u * 2 * 477);
  const Bytes theirs = zel::testframes::TurboYuy2(jpeg, 4096);
  // Stops the test on a size mismatch, since the loop below indexes both pictures by the size of
  // one.
  ASSERT_EQ(theirs.size(), r.out.size());
  int worst = 0;
  for (std::size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, std::abs(theirs[i] - r.out[i]));
  // The two inverse transforms may round a sample differently, so one step is allowed; a row taken
  // from the wrong offset would be much further out.
  EXPECT_LE(worst, 1);
}

TEST_F(StreamDecoder, OtherLayoutsDecodeButProduceNoLines) {
  struct Layout {
    const char* name;
    zel::testframes::EncodeOptions options;
  };
  const Layout layouts[] = {{"grey", {.grey = true}},
                            {"4:4:4", {.lumaH = 1, .lumaV = 1}},
                            {"4:4:0", {.lumaH = 1, .lumaV = 2}},
                            {"4:2:0", {.lumaH = 2, .lumaV = 2}}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const Bytes jpeg = CameraFrame(96, 64, l.options);
    const Result r = Decode(jpeg, 96, 64);
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(r.Untouched());
    // The frame itself decodes to the end without failing.
    auto s = std::make_unique<zel::decoder::DecoderState>();
    // An answer of 0 from DecodeDll cannot tell a layout without lines from a broken frame. The
    // same frame is therefore stepped through by hand, in the required order: StartFrame,
    // BeginDecoding, NextLine until it stops answering 0, then ReleaseFrameBlocks.
    ASSERT_EQ(zel::decoder::StartFrame(*s, jpeg.data(), static_cast<std::uint32_t>(jpeg.size())), 0);
    ASSERT_EQ(zel::decoder::BeginDecoding(*s), 0);
    zel::decoder::testing::ExpectOnlyNullLines(*s, 64);
    zel::decoder::ReleaseFrameBlocks(*s);
  }
}

TEST_F(StreamDecoder, TablesDoNotCarryOverBetweenFrames) {
  const Bytes first = CameraFrame(64, 48);
  Bytes second = first;
  // Remove every DHT segment.
  for (long at; (at = FindMarker(second, 0xC4)) >= 0;)
    second.erase(second.begin() + at, second.begin() + at + 2 + (second[at + 2] << 8 | second[at + 3]));
  // The order matters: the good frame goes first so that its Huffman tables would still be there
  // if they outlived it. The last decode shows that the failure in between does not spoil the next
  // frame.
  EXPECT_EQ(Decode(first, 64, 48).n, 64u * 2 * 48);
  EXPECT_EQ(Decode(second, 64, 48).n, 0u);
  EXPECT_EQ(Decode(first, 64, 48).n, 64u * 2 * 48);
}

TEST_F(StreamDecoder, RestartMarkersMustComeInSequence) {
  // 96x48 at one restart every 4 MCUs: 18 MCUs, RST0 to RST3 between them;
  // a larger frame runs through RST7 and back to RST0.
  const Bytes small = CameraFrame(96, 48, {.restartInterval = 4});
  const Bytes large = CameraFrame(320, 64, {.restartInterval = 4});
  // A second RST0 proves that the numbering wrapped. 320 x 64 is 20 x 8 = 160 MCUs, so 40
  // intervals with 39 markers between them.
  ASSERT_GE(FindMarker(large, 0xD0, 1), 0);
  const Result good = Decode(large, 320, 64);
  EXPECT_EQ(good.n, 320u * 2 * 64);
  EXPECT_EQ(Decode(small, 96, 48).n, 96u * 2 * 48);

  Bytes wrong = small;
  const long second = FindMarker(wrong, 0xD1);
  ASSERT_GE(second, 0);
  // Only the marker's number changes; the entropy-coded data and its length stay as they were, so
  // nothing but the sequence check can fail here.
  wrong[second + 1] = 0xD2;
  EXPECT_EQ(Decode(wrong, 96, 48).n, 0u);

  Bytes missing = small;
  // Takes out just the two marker bytes, so the data of two intervals run together and the marker
  // due between them is not found.
  missing.erase(missing.begin() + FindMarker(missing, 0xD1), missing.begin() + FindMarker(missing, 0xD1) + 2);
  EXPECT_EQ(Decode(missing, 96, 48).n, 0u);
}

TEST_F(StreamDecoder, TruncatedDataStillFillsThePicture) {
  const Bytes whole = CameraFrame(160, 120);
  const Result full = Decode(whole, 160, 120);
  ASSERT_EQ(full.n, 160u * 2 * 120);
  // A scan header for three components is 14 bytes: 2 for the marker and a length of 6 + 2 * 3 =
  // 12. This is the offset of the first entropy-coded byte.
  const long data = FindMarker(whole, 0xDA) + 14;
  // Keeps all headers and the first half of the scan data; the end-of-image marker is lost too.
  const Bytes cut(whole.begin(), whole.begin() + data + (static_cast<long>(whole.size()) - data) / 2);
  const Result r = Decode(cut, 160, 120);
  EXPECT_EQ(r.n, 160u * 2 * 120);
  // The first rows were received whole and decode as before.
  EXPECT_EQ(0, std::memcmp(r.out.data(), full.out.data(), 160 * 2 * 16));
  EXPECT_NE(0, std::memcmp(r.out.data(), full.out.data(), r.out.size()));
  // With restarts the next restart marker is missing: failure.
  const Bytes restarts = CameraFrame(160, 120, {.restartInterval = 10});
  const Bytes cutRestarts(restarts.begin(), restarts.begin() + static_cast<long>(restarts.size()) / 2);
  EXPECT_EQ(Decode(cutRestarts, 160, 120).n, 0u);
}

TEST_F(StreamDecoder, DimensionsUpTo8192) {
  const Bytes wide = CameraFrame(8192, 8);
  EXPECT_EQ(Decode(wide, 8192, 8).n, 8192u * 2 * 8);
  const long sof = FindMarker(wide, 0xC0);
  // Offsets from the SOF marker, past its 2 marker bytes, 2 length bytes and the precision. Both
  // fields are big-endian, so 0x20 0x01 reads as 0x2001 = 8,193.
  for (int field : {5, 7}) {  // height, width
    Bytes big = wide;
    big[sof + field] = 0x20;
    big[sof + field + 1] = 0x01;  // 8,193
    // The buffer is sized for the edited dimensions, so the refusal comes from the limit and not
    // from a size that does not match.
    const int w = field == 7 ? 8193 : 8192, h = field == 5 ? 8193 : 8;
    EXPECT_EQ(Decode(big, w, h).n, 0u);
  }
}

// Each row breaks one thing of a good 4:2:2 frame; all but the first two fail.
struct Edit {
  const char* name;
  bool decodes;
  std::function<void(Bytes&)> apply;
};

// Overwrites every symbol of one Huffman table and leaves its 16 code counts alone, so the segment
// stays well formed and the table still builds; the failure then comes only when the data is
// decoded. The high digit of the table byte is the class (0 DC, 1 AC), the low digit its number.
void SetDhtSymbols(Bytes& j, int tableClassAndNumber, std::uint8_t symbol) {
  for (int n = 0; FindMarker(j, 0xC4, n) >= 0; ++n) {
    const long at = FindMarker(j, 0xC4, n);
    // The segment length counts its own two bytes but not the marker, hence the extra 2.
    const long end = at + 2 + (j[at + 2] << 8 | j[at + 3]);
    // One segment may hold several tables, each made of 1 table byte, 16 counts and as many
    // symbols as the counts add up to. A table with 12 symbols takes 17 + 12 = 29 bytes.
    for (long p = at + 4; p < end;) {
      int sum = 0;
      for (int i = 1; i <= 16; ++i) sum += j[p + i];
      if (j[p] == tableClassAndNumber)
        for (int i = 0; i < sum; ++i) j[p + 17 + i] = symbol;
      p += 17 + sum;
    }
  }
}

TEST_F(StreamDecoder, BrokenSegmentsAndDataFail) {
  const Bytes good = CameraFrame(96, 48, {.restartInterval = 0});
  // The edits count from a marker's 0xFF byte: +2 and +3 are the segment length and +4 the first
  // payload byte. In the frame header +11 and +12 are the first component's sampling and
  // quantisation table, +14 the second's sampling; in the scan header +5 and +6 are the first
  // component's id and tables.
  const auto at = [](const Bytes& j, std::uint8_t code) { return static_cast<std::size_t>(FindMarker(j, code)); };
  // Inserted segments go to offset 2, right behind the start of image. Some rows need arithmetic:
  // 16-bit quantisation entries want 128 bytes where the segment has 64, and symbol 0xF0 skips 16
  // positions, so four in a row lead from position 1 to 65, past the block's last at 63.
  const Edit edits[] = {
      {"SOF1 (extended sequential)", true, [&](Bytes& j) { j[at(j, 0xC0) + 1] = 0xC1; }},
      {"comment before the frame", true, [&](Bytes& j) { j.insert(j.begin() + 2, {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}); }},
      {"SOF3 (lossless)", false, [&](Bytes& j) { j[at(j, 0xC0) + 1] = 0xC3; }},
      {"SOF9 (arithmetic)", false, [&](Bytes& j) { j[at(j, 0xC0) + 1] = 0xC9; }},
      {"DAC", false, [&](Bytes& j) { j.insert(j.begin() + 2, {0xFF, 0xCC, 0x00, 0x04, 0x00, 0x00}); }},
      {"RST among headers", false, [&](Bytes& j) { j.insert(j.begin() + 2, {0xFF, 0xD3}); }},
      {"TEM", false, [&](Bytes& j) { j.insert(j.begin() + 2, {0xFF, 0x01}); }},
      {"segment length 1", false, [&](Bytes& j) { j.insert(j.begin() + 2, {0xFF, 0xE1, 0x00, 0x01}); }},
      {"precision 12", false, [&](Bytes& j) { j[at(j, 0xC0) + 4] = 12; }},
      {"frame length", false, [&](Bytes& j) { j[at(j, 0xC0) + 3] += 1; }},
      {"sampling 3x1", false, [&](Bytes& j) { j[at(j, 0xC0) + 11] = 0x31; }},
      {"chroma 2x1", false, [&](Bytes& j) { j[at(j, 0xC0) + 14] = 0x21; }},
      {"DQT number 4", false, [&](Bytes& j) { j[at(j, 0xDB) + 4] = 0x04; }},
      {"DQT 16-bit entries in a short segment", false, [&](Bytes& j) { j[at(j, 0xDB) + 4] |= 0x10; }},
      {"DHT table number 4 of class 1", false, [&](Bytes& j) { j[at(j, 0xC4) + 4] = 0x14; }},
      {"DHT counts beyond the segment", false, [&](Bytes& j) { j[at(j, 0xC4) + 5] = 0xFF; }},
      {"DRI length 5", false, [&](Bytes& j) { j.insert(j.begin() + 2, {0xFF, 0xDD, 0x00, 0x05, 0x00, 0x01, 0x00}); }},
      {"scan component not in the frame", false, [&](Bytes& j) { j[at(j, 0xDA) + 5] = 9; }},
      {"scan length", false, [&](Bytes& j) { j[at(j, 0xDA) + 3] += 2; }},
      {"scan uses undefined AC table 2", false, [&](Bytes& j) { j[at(j, 0xDA) + 6] = 0x02; }},
      {"quantisation table 3 undefined", false, [&](Bytes& j) { j[at(j, 0xC0) + 12] = 3; }},
      {"no scan", false, [&](Bytes& j) { j.resize(at(j, 0xDA)); j.insert(j.end(), {0xFF, 0xD9}); }},
      {"DC category above 15", false, [&](Bytes& j) { SetDhtSymbols(j, 0x00, 16); }},
      {"zero runs past position 63", false, [&](Bytes& j) { SetDhtSymbols(j, 0x10, 0xF0); }},
      {"RST where the end of image belongs", false, [&](Bytes& j) { j[j.size() - 1] = 0xD0; }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    // Every edit starts from a fresh copy, so each row breaks one thing only. Decode also checks
    // that the frame's blocks are released at whatever stage the failure comes.
    Bytes j = good;
    e.apply(j);
    EXPECT_EQ(Decode(j, 96, 48).n, e.decodes ? 96u * 2 * 48 : 0u);
  }
}

TEST_F(StreamDecoder, EveryAllocationFailureFailsTheFrameCleanly) {
  const Bytes jpeg = CameraFrame(96, 48, {.restartInterval = 2});
  // Clears the counts of earlier tests, so that the number read below is that of one frame.
  zel::pool::ResetCounters();
  ASSERT_EQ(Decode(jpeg, 96, 48).n, 96u * 2 * 48);
  // The lower bound below is 4 + 2 + 3 + 4 = 13, the last 4 being the decoding tables of two DC
  // and two AC slots.
  const std::size_t allocations = zel::pool::Usage(kFrameTag).allocations;
  // Four table specifications, two quantisation tables, line, coefficients,
  // samples and the decoding table of each defined slot.
  EXPECT_GE(allocations, 13u);
  // Each round fails another one of the allocations counted above, from the first to the last. The
  // buffer must stay untouched even for the last, so a frame has to own all its blocks before it
  // writes a line.
  for (std::size_t i = 0; i < allocations; ++i) {
    SCOPED_TRACE(i);
    zel::pool::FailAfter(i, 1);
    const Result r = Decode(jpeg, 96, 48);
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(r.Untouched());
    // Disarmed within the loop, so that a failure left over cannot hit the next round or the final
    // decode.
    zel::pool::ClearFailures();
  }
  EXPECT_EQ(Decode(jpeg, 96, 48).n, 96u * 2 * 48);
}

TEST_F(StreamDecoder, FrameBlocksRunOutAfter100Slots) {
  auto s = std::make_unique<zel::decoder::DecoderState>();
  for (int i = 0; i < zel::decoder::kAllocationSlots; ++i) {
    // A block comes back zeroed and aligned to 8 bytes even for an odd request such as 10.
    auto* p = static_cast<BYTE*>(zel::decoder::AllocateFrameBlock(*s, 10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(p[k], 0);
  }
  // The limit is the state's slot table, not memory. The count after it stays at 100, so the
  // refused request leaves no block behind that nobody could release.
  EXPECT_EQ(zel::decoder::AllocateFrameBlock(*s, 10), nullptr);
  EXPECT_EQ(zel::pool::Usage(kFrameTag).liveBlocks, 100u);
  zel::decoder::ReleaseFrameBlocks(*s);
  EXPECT_EQ(zel::pool::Usage(kFrameTag).liveBlocks, 0u);
}

// Uses no fixture, since its SetUp would load the state that has to be missing here.
TEST(StreamDecoderLoad, FailedStateAllocationAnswersZeroForEver) {
  zel::pool::FailTag(kStateTag, true);
  EXPECT_EQ(DllInitialize(u""), STATUS_SUCCESS);
  // Allocation works again before the decode, which still answers 0: the state is made at load
  // only and not tried again per frame.
  zel::pool::FailTag(kStateTag, false);
  const Bytes jpeg = CameraFrame(64, 48);
  Bytes out(64 * 2 * 48, kUntouched);
  EXPECT_EQ(DecodeDll(jpeg.data(), out.data(), static_cast<ULONG>(jpeg.size()), static_cast<ULONG>(out.size())), 0u);
  EXPECT_EQ(DllUnload(), STATUS_SUCCESS);
  EXPECT_EQ(zel::pool::LiveBlocks(), 0u);
}

TEST(StreamDecoderLoad, StartOfImageIsSearchedPastLeadingBytes) {
  const Bytes jpeg = CameraFrame(64, 48);
  auto s = std::make_unique<zel::decoder::DecoderState>();
  // A start of image at offset 509 is still found, one at 600 is not. The failing length comes
  // last, after the state has held a good frame.
  for (std::size_t lead : {100u, 509u, 600u}) {
    SCOPED_TRACE(lead);
    Bytes prefixed(lead, 0x11);
    prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
    const int r = zel::decoder::StartFrame(*s, prefixed.data(), static_cast<std::uint32_t>(prefixed.size()));
    EXPECT_EQ(r, lead <= 509 ? 0 : -1);
    // A refused frame must not keep the previous round's width of 64.
    EXPECT_EQ(s->width, lead <= 509 ? 64 : 0);
    // Needed after a failed StartFrame as well, because the same state is used for the next round.
    zel::decoder::ReleaseFrameBlocks(*s);
  }
}

}  // namespace
