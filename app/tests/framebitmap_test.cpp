/*
 * Checks zel::ReadFrameBitmap against 32-bit BMP files built in memory, byte by byte, and against
 * one real picture. Cases() lists files with the result expected of each, and ExpectResult
 * compares that with what the reader gave, once from memory and once from disk. The remaining
 * tests cover paths that hold no usable file and the alpha values of heart.bmp.
 */
#include "app/framebitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// Stores the value low byte first, as BMP fields are: 70 becomes 46 00 00 00 in hex. The buffer
// must already reach at + 4 bytes.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Headers as the field says, followed by `pixelBytes` bytes that each encode
// their own position, so a shifted or mixed-up read shows.
Bytes MakeBmp(std::int32_t width, std::int32_t height, std::uint32_t fileSizeField, std::uint32_t offsetField,
              std::size_t pixelBytes) {
  // 54 is the 14-byte file header plus the 40-byte info header; fields not set below stay 0.
  Bytes b(54 + pixelBytes, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, fileSizeField);
  Put32(b, 10, offsetField);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<std::uint32_t>(width));
  // A negative height marks rows stored top-down; the cast keeps its bit pattern, so -2 is written
  // as FE FF FF FF.
  Put32(b, 22, static_cast<std::uint32_t>(height));
  b[26] = 1;
  b[28] = 32;
  // i * 7 alone repeats every 256 bytes; i / 251 breaks that, so byte 0 holds 0 and byte 256 holds
  // 1.
  for (std::size_t i = 0; i < pixelBytes; ++i) b[54 + i] = static_cast<BYTE>(i * 7 + i / 251);
  return b;
}

// A file whose fields agree with its length.
Bytes GoodBmp(std::int32_t width, std::int32_t height) {
  // For 3 x -2 this is 3 * 2 * 4 = 24 pixel bytes, a 78-byte file. INT_MIN has no positive
  // counterpart for abs, so that case calls MakeBmp directly.
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(std::abs(height)) * 4;
  return MakeBmp(width, height, static_cast<std::uint32_t>(54 + n), 54, n);
}

// The width and height are what the reader should report, so the height is positive even for a
// top-down file; rejected cases leave both 0 and they are not compared.
struct Case {
  const char* name;
  Bytes file;
  bool accepted;
  int width;
  int height;
};

std::vector<Case> Cases() {
  // In the 32-bit wrap case, 0x40000000 * 4 * 4 is 2^34, which truncates to 0 and would seem to
  // fit in 16 pixel bytes.
  std::vector<Case> cases = {
      {"bottom-up 3 x 2", GoodBmp(3, 2), true, 3, 2},
      {"top-down 3 x 2 keeps its rows as stored", GoodBmp(3, -2), true, 3, 2},
      {"one pixel", GoodBmp(1, 1), true, 1, 1},
      // The stored offset counts only for n; pixels start at 54 regardless.
      {"offset field past 54", MakeBmp(2, 2, 54 + 16 + 12, 54 + 12, 16 + 12), true, 2, 2},
      {"more pixel bytes than the picture needs", MakeBmp(2, 2, 54 + 40, 54, 40), true, 2, 2},
      {"fewer pixel bytes than width x height x 4", MakeBmp(3, 2, 54 + 23, 54, 23), false, 0, 0},
      {"width 0", MakeBmp(0, 2, 54 + 16, 54, 16), false, 0, 0},
      {"negative width", MakeBmp(-2, 2, 54 + 16, 54, 16), false, 0, 0},
      {"height 0", MakeBmp(2, 0, 54 + 16, 54, 16), false, 0, 0},
      {"height INT_MIN", MakeBmp(2, INT_MIN, 54 + 16, 54, 16), false, 0, 0},
      {"width x height x 4 wraps 32 bits", MakeBmp(0x40000000, 4, 54 + 16, 54, 16), false, 0, 0},
      {"width x height x 4 wraps 64 bits", MakeBmp(INT_MAX, INT_MIN + 1, 54 + 16, 54, 16), false, 0, 0},
      {"n negative", MakeBmp(2, 2, 54, 54 + 16, 16), false, 0, 0},
      {"n past the end of the file", MakeBmp(2, 2, 0xFFFFFFFFu, 0, 16), false, 0, 0},
      {"file shorter than its size field", MakeBmp(2, 2, 54 + 16, 54, 15), false, 0, 0},
      {"empty file", Bytes(), false, 0, 0},
  };
  Bytes cut = GoodBmp(2, 2);
  // One byte less than the 54 that the headers take.
  cut.resize(53);
  cases.push_back({"headers cut short", cut, false, 0, 0});
  // A huge claimed picture in a small file must not allocate what it claims.
  cases.push_back({"65536 x 65536 claimed by a small file", MakeBmp(65536, 65536, 0xFFFFFFFFu, 0x7FFFFFFFu, 64), false,
                   0, 0});
  return cases;
}

void ExpectResult(const Case& c, const std::optional<zel::FrameBitmap>& got) {
  ASSERT_EQ(got.has_value(), c.accepted);
  // A rejected case ends here, as there is no picture to compare.
  if (!got) return;
  EXPECT_EQ(got->width, c.width);
  EXPECT_EQ(got->height, c.height);
  const std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4;
  // Must stop on a mismatch, since the comparison below walks the file's bytes for as long as the
  // pixels last.
  ASSERT_EQ(got->pixels.size(), n);
  EXPECT_TRUE(std::equal(got->pixels.begin(), got->pixels.end(), c.file.begin() + 54));
}

TEST(FrameBitmap, ReadsFromMemoryAndFromFilesAlike) {
  zel::test::TempFolder temp;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ExpectResult(c, zel::ReadFrameBitmap(std::span<const BYTE>(c.file)));
    const fs::path path = temp.path() / "frame.bmp";
    // Each case overwrites the same file, so the empty one relies on nothing being left from the
    // case before.
    zel::test::WriteFile(path, std::string(c.file.begin(), c.file.end()));
    ExpectResult(c, zel::ReadFrameBitmap(path));
  }
}

TEST(FrameBitmap, WhatIsNotAReadableFileGivesNothing) {
  zel::test::TempFolder temp;
  EXPECT_FALSE(zel::ReadFrameBitmap(temp.path() / "missing.bmp"));
  EXPECT_FALSE(zel::ReadFrameBitmap(temp.path()));  // a folder
  EXPECT_FALSE(zel::ReadFrameBitmap(fs::path("/dev/zero")));  // no size to hold the header against
}

TEST(FrameBitmap, ReadsThePackagesOwnFrame) {
  const fs::path path = fs::path(ZEL_EFFECTS_DIR) / "heart.bmp";
  const std::string file = zel::test::ReadFile(path);
  const auto frame = zel::ReadFrameBitmap(path);
  ASSERT_TRUE(frame) << path;
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->height, 480);
  ASSERT_EQ(frame->pixels.size(), 640u * 480u * 4u);
  // Keeps the comparison below inside the bytes read from the file.
  ASSERT_GE(file.size(), 54 + frame->pixels.size());
  EXPECT_TRUE(std::equal(frame->pixels.begin(), frame->pixels.end(),
                         reinterpret_cast<const BYTE*>(file.data()) + 54));
  // A frame: an opaque border around a see-through window.
  bool clear = false, opaque = false;
  // Alpha is the fourth byte of each pixel, hence the start at 3; values between 0 and 255 count
  // for neither flag.
  for (std::size_t i = 3; i < frame->pixels.size(); i += 4) {
    clear |= frame->pixels[i] == 0;
    opaque |= frame->pixels[i] == 255;
  }
  EXPECT_TRUE(clear);
  EXPECT_TRUE(opaque);
}

}  // namespace
