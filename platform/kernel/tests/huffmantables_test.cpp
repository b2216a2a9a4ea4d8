/*
 * Checks AddStandardHuffmanTables on frames that libjpeg-turbo encoded and whose Huffman tables
 * were then cut out: the restored frame must decode to the pixels of the untouched one. Frames
 * that still have their tables, and malformed ones, must leave the output empty. The last test
 * sends a whole and a stripped frame through the minidriver and compares the pictures.
 */
#include "platform/kernel/huffmantables.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <random>
#include <vector>

#include "platform/kernel/minidriver.h"
#include "platform/devices/virtualcamera.h"

namespace {

using zel::kernel::AddStandardHuffmanTables;
using zel::kernel::HuffmanTablesResult;
using Bytes = std::vector<std::uint8_t>;

// A 4:2:2 picture with detail in every block, encoded by libjpeg-turbo with
// the standard tables (no optimised ones), as a camera's encoder does.
Bytes EncodeTestPicture(int width, int height) {
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  // The fixed seed gives the same noise, and so the same frame, on every run.
  std::mt19937 random(7);
  // i / 3 is the pixel's index; its remainder by the width is the column, its quotient the row.
  // The sum wraps at 256 in the cast.
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>((i / 3 % width) * 3 + (i / 3 / width) + random() % 32);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_422, 85, 0);
  Bytes out;
  if (rc == 0) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

// The frame with every DHT segment before its first SOS taken out.
Bytes WithoutTables(const Bytes& jpeg) {
  // The two bytes of the start-of-image marker have no length field, so they are copied before the
  // walk over the segments. The frame must be well formed.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const std::uint8_t code = jpeg[at + 1];
    if (code == 0xDA) break;
    // The length is big-endian and counts its own two bytes but not the marker: 0x00 0x43 is 67,
    // so the next segment starts 69 bytes on.
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (code != 0xC4) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
    at += 2 + length;
  }
  // From SOS on the data is copied as it stands, because the scan's coded bytes do not follow the
  // segment layout.
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

Bytes DecodeRgb(const Bytes& jpeg, int width, int height) {
  tjhandle tj = tjInitDecompress();
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  const int rc = tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0);
  tjDestroy(tj);
  return rc == 0 ? rgb : Bytes{};
}

TEST(HuffmanTables, ATableLessFrameGetsTheStandardTablesBackAndDecodesToTheSamePixels) {
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{320, 240}, std::pair{200, 120}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const Bytes original = EncodeTestPicture(w, h);
    ASSERT_FALSE(original.empty());
    const Bytes bare = WithoutTables(original);
    ASSERT_LT(bare.size(), original.size());
    // libjpeg-turbo decodes with the tables the frame carries: wrong ones
    // inserted would give other pixels.
    Bytes restored;
    ASSERT_EQ(AddStandardHuffmanTables(bare, restored), HuffmanTablesResult::Inserted);
    const Bytes pixels = DecodeRgb(restored, w, h);
    // A failed decode gives an empty vector, and two failures would compare equal below.
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels, DecodeRgb(original, w, h));
  }
}

TEST(HuffmanTables, AFrameWithTablesIsLeftAlone) {
  const Bytes original = EncodeTestPicture(64, 48);
  // The output starts filled, so finding it empty proves that the call cleared it.
  Bytes out{1, 2, 3};
  EXPECT_EQ(AddStandardHuffmanTables(original, out), HuffmanTablesResult::Present);
  EXPECT_TRUE(out.empty());
}

TEST(HuffmanTables, WhatIsNotAFrameIsRefused) {
  const Bytes bare = WithoutTables(EncodeTestPicture(64, 48));
  // Finds the SOS marker; a cut three bytes before it falls inside the segment in front.
  std::size_t sos = 2;
  while (!(bare[sos] == 0xFF && bare[sos + 1] == 0xDA)) ++sos;
  Bytes longSegment = bare;
  longSegment[4] = 0xFF;  // the first segment's length runs past the end
  Bytes zeroLength = bare;
  // A length counts its own two bytes, so 2 is the smallest valid value.
  zeroLength[4] = zeroLength[5] = 0;
  Bytes strayByte = bare;
  strayByte.insert(strayByte.begin() + 2, 0x42);
  const struct {
    const char* name;
    Bytes frame;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"no start of image", Bytes(bare.begin() + 2, bare.end())},
      {"cut before the scan", Bytes(bare.begin(), bare.begin() + static_cast<std::ptrdiff_t>(sos - 3))},
      {"cut inside a marker", Bytes(bare.begin(), bare.begin() + 3)},
      {"end of image before any scan", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"only fill bytes", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF}},
      {"a segment longer than the frame", longSegment},
      {"a length below two", zeroLength},
      {"a byte where a marker belongs", strayByte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(AddStandardHuffmanTables(c.frame, out), HuffmanTablesResult::Refused);
    EXPECT_TRUE(out.empty());
  }
}

// The minidriver puts the tables in before its decoder sees the frame.
TEST(HuffmanTables, TheMinidriverDecodesTableLessFramesAsTheWholeOnes) {
  // Both frames pass through the same decoder, so the comparison holds with StreamDecoder as well
  // as with the fallback.
  const auto driver = zel::kernel::Minidriver::Open();
  const auto loop = zel::media::MjpegLoop::Get(640, 480);
  const auto frame = loop->Frame(3);
  const Bytes whole(frame.begin(), frame.end());
  const Bytes bare = WithoutTables(whole);
  ASSERT_LT(bare.size(), whole.size());
  Bytes fromWhole(640 * 480 * 2), fromBare(640 * 480 * 2);
  ASSERT_TRUE(driver->ProcessFrame(whole, fromWhole.data(), 640, 480, {}));
  ASSERT_TRUE(driver->ProcessFrame(bare, fromBare.data(), 640, 480, {}));
  EXPECT_EQ(fromBare, fromWhole);
  // The count starts at 0 with each load, so this needs a driver that no earlier holder kept open.
  EXPECT_EQ(driver->DroppedFrames(), 0u);
}

}  // namespace
