#include "platform/base/wtext.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(WToI, FollowsTheStandardConversion) {
  struct Case {
    const char16_t* text;
    int expected;
  };
  const Case cases[] = {
      {u"", 0},          {u"abc", 0},         {u"42", 42},          {u"  \t\n17", 17},
      {u"-8", -8},       {u"+9", 9},          {u"12abc", 12},       {u"3.9", 3},
      {u"- 5", 0},       {u"--5", 0},         {u"007", 7},          {u" 640 480", 640},
      {u"2147483647", INT_MAX},               {u"2147483648", INT_MAX},
      {u"-2147483648", INT_MIN},              {u"-99999999999999999999", INT_MIN},
      {u"９", 0},  // full-width digits are not digits here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.text));
    EXPECT_EQ(zel::WToI(c.text), c.expected);
  }
}

TEST(Utf, RoundTripsAllPlanes) {
  const std::u16string text = u"A\u00e9\u4e2d\u6587\U0001F600z";
  const std::string utf8 = zel::Utf16ToUtf8(text);
  EXPECT_EQ(utf8, "A\xc3\xa9\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80z");
  EXPECT_EQ(zel::Utf8ToUtf16(utf8), text);
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  };
  const Case cases[] = {
      {"a\x80z", u"a\uFFFDz"},                  // lone continuation byte
      {"\xc0\xaf", u"\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xe4\xb8", u"\uFFFD"},                  // truncated at the end
      {"\xe4\xb8x", u"\uFFFDx"},                // truncated in the middle
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xff", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(zel::Utf8ToUtf16(c.utf8), c.expected);
  }
  // A lone surrogate cannot be written in UTF-8.
  EXPECT_EQ(zel::Utf16ToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xef\xbf\xbdx");
}

TEST(Format, FormatsLikePrintf) {
  struct Case {
    std::u16string got;
    const char16_t* expected;
  };
  const Case cases[] = {
      {zel::Format(u"%04d_%02d_%02d_%02d_%02d_%02d_%d.jpg", 2026, 1, 2, 3, 4, 5, 6), u"2026_01_02_03_04_05_6.jpg"},
      {zel::Format(u"Error Reason %d: %s", 2, u"The system cannot find the file specified."),
       u"Error Reason 2: The system cannot find the file specified."},
      {zel::Format(u"%.1f fps", 29.97), u"30.0 fps"},
      {zel::Format(u"%x/%X/%08X", 255u, 255u, 0xABCDu), u"ff/FF/0000ABCD"},
      {zel::Format(u"[%5s|%-5s]", u"ab", "cd"), u"[   ab|cd   ]"},
      {zel::Format(u"%c%c", u'O', u'K'), u"OK"},
      {zel::Format(u"100%% %d", -3), u"100% -3"},
      {zel::Format(u"%d %d", 1), u"1 "},               // missing argument prints nothing
      {zel::Format(u"%s", 12), u"12"},                 // a number for text stays a number
      {zel::Format(u"%q %d", 5), u"%q 5"},             // unknown conversion kept as text
      {zel::Format(u"%ld %lu", 7L, 8UL), u"7 8"},
      {zel::Format(u"%d", 4000000000u), u"4000000000"},
      {zel::Format(u"%.3s", u"abcdef"), u"abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Text, AsciiCaseFolding) {
  EXPECT_TRUE(zel::EqualsIgnoreAsciiCase(u"InprocServer32", u"INPROCSERVER32"));
  EXPECT_FALSE(zel::EqualsIgnoreAsciiCase(u"abc", u"abd"));
  EXPECT_FALSE(zel::EqualsIgnoreAsciiCase(u"\u00c9", u"\u00e9"));  // only A-Z fold
  EXPECT_EQ(zel::FoldAscii(u"Zel Filter"), u"zel filter");
}

}  // namespace
