/*
 * Parses GUID text at compile time and at run time, formats it back, and checks refusal, order and
 * hashing. One constant serves as the known good value throughout.
 */
#include "platform/base/guid.h"
#include "platform/base/wtext.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

constexpr GUID kOverlay = zel::MakeGuid("{3008202E-1C94-492A-8309-94FEB1CEE6AB}");

TEST(Guid, ParsesFieldsAndFormatsBackUpperCase) {
  EXPECT_EQ(kOverlay.Data1, 0x3008202Eu);
  EXPECT_EQ(kOverlay.Data2, 0x1C94);
  EXPECT_EQ(kOverlay.Data3, 0x492A);
  // The last eight bytes stand in text order: 83 09 before the dash, the other six after it.
  const std::uint8_t tail[8] = {0x83, 0x09, 0x94, 0xFE, 0xB1, 0xCE, 0xE6, 0xAB};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kOverlay.Data4[i], tail[i]) << i;
  EXPECT_EQ(zel::GuidToString(kOverlay), u"{3008202E-1C94-492A-8309-94FEB1CEE6AB}");

  GUID lower;
  ASSERT_TRUE(zel::GuidFromString(u"{3008202e-1c94-492a-8309-94feb1cee6ab}", lower));
  EXPECT_EQ(lower, kOverlay);
}

TEST(Guid, RefusesMalformedTextAndLeavesOutputAlone) {
  // A valid text has 38 characters. The misplaced dash, the bad digit, the space and the
  // full-width digit keep that length, so a length check alone would let them through.
  const char16_t* bad[] = {
      u"",
      u"3008202E-1C94-492A-8309-94FEB1CEE6AB",    // no braces
      u"{3008202E-1C94-492A-8309-94FEB1CEE6AB",   // no closing brace
      u"{3008202E-1C94-492A-8309-94FEB1CEE6AB}x", // trailing text
      u"{3008202E-1C94-492A-830994FEB1CEE6AB-}",  // dash misplaced
      u"{3008202G-1C94-492A-8309-94FEB1CEE6AB}",  // not hex
      u"{3008202E 1C94-492A-8309-94FEB1CEE6AB}",  // space for dash
      u"{３008202E-1C94-492A-8309-94FEB1CEE6AB}", // full-width digit
  };
  for (const char16_t* text : bad) {
    SCOPED_TRACE(testing::Message() << zel::Utf16ToUtf8(text));
    GUID g = kOverlay;
    EXPECT_FALSE(zel::GuidFromString(std::u16string_view(text), g));
    EXPECT_EQ(g, kOverlay);
  }
}

TEST(Guid, OrdersComparesAndHashes) {
  constexpr GUID a = zel::MakeGuid("{00000000-0000-0000-C000-000000000046}");
  constexpr GUID b = zel::MakeGuid("{00000001-0000-0000-C000-000000000046}");
  EXPECT_LT(a, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(GUID_NULL, GUID{});
  // Four values go in but a is there twice, so three remain. This needs equal GUIDs to hash alike.
  std::unordered_set<GUID> set{a, b, kOverlay, a};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(kOverlay));
}

}  // namespace
