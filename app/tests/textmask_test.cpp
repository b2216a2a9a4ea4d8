/*
 * Checks how a text format becomes a Qt font and then a one-byte-per-pixel mask. The tests build a
 * format with a face, a height in twips and effect bits, then pass it to the height and font
 * conversions or to the renderer. Rendered masks are judged by size, set-pixel counts and row sums
 * instead of stored images, so exact glyph shapes are not pinned down. The fixture brings up one
 * shared Qt application before each test body, which the font code depends on.
 */
#include "app/textmask.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/testsupport/fontcacheleak.h"

namespace {

// QGuiApplication keeps a reference to argc and uses argv for its whole life, so these are static
// as well. The application is built on the first call, and later calls return the same one.
QGuiApplication& App() {
  static int argc = 1;
  static char name[] = "zel_app_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return app;
}

// Value-initialising the struct zeroes faceName, and that supplies the terminator, because the
// copy writes only the characters of the view. The face must therefore be shorter than the
// faceName array.
zel::TextFormat Format(std::u16string_view face, LONG twips, DWORD effects) {
  zel::TextFormat f{};
  f.size = sizeof f;
  f.effects = effects;
  f.height = twips;
  f.color = 0x000000FFu;
  std::copy(face.begin(), face.end(), f.faceName);
  return f;
}

std::size_t SetPixels(const zel::TextMask& m) { return static_cast<std::size_t>(std::count(m.mask.begin(), m.mask.end(), 1)); }

class TextMaskTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
};

TEST_F(TextMaskTest, TwipsBecomeAnEmHeightInPixels) {
  struct Row {
    LONG twips;
    int height;
  };
  // Divided by -15, truncated toward zero.
  const Row rows[] = {{240, -16}, {200, -13}, {14, 0}, {-14, 0}, {-300, 20}, {0, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(zel::TextFontHeight(Format(u"DejaVu Sans", row.twips, 0)), row.height) << row.twips;
  }

  // 240 twips gives a height of -16; a negative height is the em size itself, hence 16 pixels
  // below.
  const QFont bold12 = zel::TextFont(Format(u"DejaVu Sans", 240, zel::kTextBold));
  EXPECT_EQ(bold12.pixelSize(), 16);
  EXPECT_EQ(bold12.weight(), QFont::Bold);
  // QFontInfo reports the font actually matched, so this fails if DejaVu Sans is not installed and
  // another family is substituted.
  EXPECT_EQ(QFontInfo(bold12).family(), QString("DejaVu Sans"));
  EXPECT_TRUE((bold12.styleStrategy() & QFont::NoAntialias) != 0);

  // A positive height is the whole cell: the em comes out smaller.
  const QFont cell = zel::TextFont(Format(u"DejaVu Sans", -300, 0));
  EXPECT_GT(cell.pixelSize(), 0);
  EXPECT_LT(cell.pixelSize(), 20);
}

TEST_F(TextMaskTest, EffectBitsChooseTheFontsStyle) {
  struct Row {
    DWORD effects;
    bool bold, italic, underline, strikeOut;
  };
  const Row rows[] = {
      {0, false, false, false, false},
      {zel::kTextBold, true, false, false, false},
      {zel::kTextItalic, false, true, false, false},
      {zel::kTextUnderline, false, false, true, false},
      {zel::kTextStrikeOut, false, false, false, true},
      {0xF, true, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.effects);
    const QFont f = zel::TextFont(Format(u"DejaVu Serif", 240, row.effects));
    EXPECT_EQ(f.weight(), row.bold ? QFont::Bold : QFont::Normal);
    EXPECT_EQ(f.italic(), row.italic);
    EXPECT_EQ(f.underline(), row.underline);
    EXPECT_EQ(f.strikeOut(), row.strikeOut);
  }
}

TEST_F(TextMaskTest, MaskMarksGlyphPixelsWithOnlyZeroAndOne) {
  const zel::TextFormat format = Format(u"DejaVu Sans", 240, zel::kTextBold);
  const auto mask = zel::RenderTextMask(u"Zel 12:34 \u4f60\u597d", format);
  ASSERT_TRUE(mask);
  // One byte per pixel with no row padding; the row arithmetic further down relies on this.
  ASSERT_EQ(mask->mask.size(), static_cast<std::size_t>(mask->width) * static_cast<std::size_t>(mask->height));
  EXPECT_GE(mask->height, 16);
  EXPECT_EQ(mask->color, 0x000000FFu);
  EXPECT_TRUE(std::all_of(mask->mask.begin(), mask->mask.end(), [](BYTE b) { return b <= 1; }));
  const std::size_t set = SetPixels(*mask);
  EXPECT_GT(set, 0u);
  EXPECT_LT(set, mask->mask.size());

  // Rows run from the top: a capital's bar sits in the top half, and the
  // descender-free text leaves the bottom row clear.
  const auto top = zel::RenderTextMask(u"T", format);
  ASSERT_TRUE(top);
  // Row y starts at y * width, and since the bytes are 0 or 1 the sum is the number of set pixels
  // in that row.
  const auto rowSum = [&](int y) {
    return std::accumulate(top->mask.begin() + y * top->width, top->mask.begin() + (y + 1) * top->width, 0);
  };
  int widest = 0;
  for (int y = 0; y < top->height; ++y) {
    // The strict comparison keeps the topmost of equally wide rows, so a bar several rows thick is
    // measured at its upper edge.
    if (rowSum(y) > rowSum(widest)) widest = y;
  }
  EXPECT_LT(widest, top->height / 2);
  EXPECT_EQ(rowSum(top->height - 1), 0);
}

TEST_F(TextMaskTest, NothingWithoutAFaceNameOrText) {
  EXPECT_FALSE(zel::RenderTextMask(u"Hello", Format(u"", 240, 0)));
  EXPECT_FALSE(zel::RenderTextMask(u"", Format(u"DejaVu Sans", 240, 0)));
}

TEST_F(TextMaskTest, LongerTextGivesAWiderMaskOfTheSameHeight) {
  const zel::TextFormat format = Format(u"DejaVu Sans", 240, 0);
  const auto shortText = zel::RenderTextMask(u"abc", format);
  const auto longText = zel::RenderTextMask(u"abcabcabc", format);
  // Stops the test before an empty result is dereferenced.
  ASSERT_TRUE(shortText && longText);
  EXPECT_GT(longText->width, shortText->width);
  EXPECT_EQ(longText->height, shortText->height);
  EXPECT_GT(SetPixels(*longText), SetPixels(*shortText));
}

TEST_F(TextMaskTest, UnderlineAndStrikeOutAddPixels) {
  const auto plain = zel::RenderTextMask(u"ooo", Format(u"DejaVu Sans", 360, 0));
  const auto underlined = zel::RenderTextMask(u"ooo", Format(u"DejaVu Sans", 360, zel::kTextUnderline));
  const auto struck = zel::RenderTextMask(u"ooo", Format(u"DejaVu Sans", 360, zel::kTextStrikeOut));
  ASSERT_TRUE(plain && underlined && struck);
  // Equal sizes let the loop below use one index for both masks without running past the end.
  ASSERT_EQ(plain->mask.size(), underlined->mask.size());
  EXPECT_GT(SetPixels(*underlined), SetPixels(*plain));
  EXPECT_GT(SetPixels(*struck), SetPixels(*plain));
  // Every glyph pixel of the plain text is still set: the line only adds.
  for (std::size_t i = 0; i < plain->mask.size(); ++i) {
    if (plain->mask[i]) {
      ASSERT_EQ(underlined->mask[i], 1) << i;
    }
  }
}

}  // namespace
