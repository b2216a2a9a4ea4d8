/*
 * Converts table rows between UTF-16 and byte encodings in both directions and compares the exact
 * results. A round trip alone would miss two errors that cancel out, so the encoded bytes are
 * checked before they are decoded again. Further tables cover damaged input, unknown code pages
 * and encodings with shift states or wide units.
 */
#include "platform/base/codepage.h"

#include <gtest/gtest.h>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"

namespace {

struct CodePageCase {
  UINT codePage;
  std::u16string text;    // representable in the code page
  std::string bytes;      // its encoding there
  std::u16string lossy;   // a text holding one character the code page lacks
  std::string lossyBytes; // what that is written as
};

// The last two fields differ by row. In 932, U+4E2D exists as 92 86 but the Hangul U+D55C does
// not, so the result is 92 86 "?". In 936 the emoji takes two UTF-16 units yet gives a single "?".
// UTF-8 can hold any real character, so its row uses a lone surrogate, which is written as U+FFFD
// (EF BF BD).
const CodePageCase kCases[] = {
    {936, u"\u4e2d\u6587 ok", "\xd6\xd0\xce\xc4 ok", u"a\U0001F600b", "a?b"},
    {932, u"\u65e5\u672c\uff71", "\x93\xfa\x96\x7b\xb1", u"\u4e2d\uD55C", "\x92\x86?"},
    {950, u"\u4e2d\u6587", "\xa4\xa4\xa4\xe5", u"\u4e00x\U0001F600", "\xa4\x40x?"},
    {1252, u"caf\u00e9 \u20ac", "caf\xe9 \x80", u"\u00e9\u4e2d", "\xe9?"},
    {1251, u"\u041f\u0440\u0438\u0432\u0435\u0442", "\xcf\xf0\xe8\xe2\xe5\xf2", u"\u0416\u00e9", "\xc6?"},
    {65001, u"\u4e2d\U0001F600", "\xe4\xb8\xad\xf0\x9f\x98\x80", std::u16string(u"x") + u'\xDC00', "x\xef\xbf\xbd"},
};

TEST(CodePage, RoundTripsAndReportsLoss) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.codePage);
    ASSERT_TRUE(zel::IsCodePageSupported(c.codePage));

    std::string bytes;
    // Starts at the wrong value, so a call that leaves the flag unwritten fails the test.
    bool lost = true;
    ASSERT_TRUE(zel::WideToMultiByte(c.codePage, c.text, bytes, &lost));
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_FALSE(lost);

    std::u16string back;
    bool invalid = true;
    ASSERT_TRUE(zel::MultiByteToWide(c.codePage, bytes, back, &invalid));
    EXPECT_EQ(back, c.text);
    EXPECT_FALSE(invalid);

    // Here bytes still holds the first result and lost is false, so the call must replace the one
    // and set the other.
    ASSERT_TRUE(zel::WideToMultiByte(c.codePage, c.lossy, bytes, &lost));
    EXPECT_TRUE(lost);
    EXPECT_EQ(bytes, c.lossyBytes);
  }
}

TEST(CodePage, AnsiCodePageIsUtf8) {
  std::string bytes;
  ASSERT_TRUE(zel::WideToMultiByte(zel::CP_ACP, u"\u00e9", bytes));
  EXPECT_EQ(bytes, "\xc3\xa9");
}

TEST(CodePage, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::u16string expected;
  };
  // In the second row FF starts no character: it costs one U+FFFD and decoding resumes at CE C4.
  // In the third, E4 B8 are two bytes of a three-byte sequence and give one replacement, not two.
  const Case cases[] = {
      {936, "a\x81", u"a\uFFFD"},            // lead byte without its trail
      {936, "\xd6\xd0\xff\xce\xc4", u"\u4e2d\uFFFD\u6587"},
      {65001, "\xe4\xb8", u"\uFFFD"},
      {932, "\x82", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    std::u16string out;
    bool invalid = false;
    ASSERT_TRUE(zel::MultiByteToWide(c.codePage, c.bytes, out, &invalid));
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(invalid);
  }
}

TEST(CodePage, UnknownCodePageFailsCleanly) {
  for (UINT cp : {1u, 12345u, 65002u, 0xFFFFFFFFu}) {
    SetLastError(0);
    // Both outputs are filled beforehand to show that a refused code page leaves them as they
    // were.
    std::string bytes = "kept";
    std::u16string text = u"kept";
    EXPECT_FALSE(zel::IsCodePageSupported(cp));
    EXPECT_FALSE(zel::WideToMultiByte(cp, u"x", bytes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(zel::MultiByteToWide(cp, "x", text));
    EXPECT_EQ(bytes, "kept");
    EXPECT_EQ(text, u"kept");
  }
}

TEST(CodePage, StatefulAndWideCodePages) {
  struct Case {
    UINT codePage;
    std::u16string text;
    std::string bytes;
  };
  // The wide rows pass a length of 4 because a plain literal would end at its first zero byte.
  // U+4E2D is 2D 4E in 1200 (low byte first) and 4E 2D in 1201.
  const Case cases[] = {
      {50220, u"a\u65e5b", "a\x1b$BF|\x1b(Bb"},  // ISO-2022-JP returns to ASCII before "b"
      {1200, u"A\u4e2d", std::string("A\0\x2d\x4e", 4)},
      {1201, u"A\u4e2d", std::string("\0A\x4e\x2d", 4)},
      {12000, u"A", std::string("A\0\0\0", 4)},
      {54936, u"\U0001F600", "\x94\x39\xfc\x36"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    std::string bytes;
    ASSERT_TRUE(zel::WideToMultiByte(c.codePage, c.text, bytes));
    EXPECT_EQ(bytes, c.bytes);
    std::u16string back;
    ASSERT_TRUE(zel::MultiByteToWide(c.codePage, bytes, back));
    EXPECT_EQ(back, c.text);
  }
}

}  // namespace
