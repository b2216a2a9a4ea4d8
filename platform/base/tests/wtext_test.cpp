#include "platform/base/wtext.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "platform/testsupport/cputier.h"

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

// UTF-8 pieces with the UTF-16 each must give on its own; text is built by
// joining them, so the expected conversion is known without a second decoder.
struct Piece {
  std::string utf8;
  std::u16string utf16;
  bool malformed;
  bool truncated;  // a following continuation byte would complete it
};

const std::vector<Piece>& Pieces() {
  static const std::vector<Piece> pieces = {
      {"\xc3\xa9", u"\u00e9", false, false},
      {"\xc2\x80", u"\u0080", false, false},
      {"\xdf\xbf", u"\u07ff", false, false},
      {"\xe0\xa0\x80", u"\u0800", false, false},
      {"\xe4\xb8\xad", u"\u4e2d", false, false},
      {"\xed\x9f\xbf", u"\ud7ff", false, false},
      {"\xee\x80\x80", u"\ue000", false, false},
      {"\xef\xbf\xbd", u"\ufffd", false, false},  // a replacement character that was in the text
      {"\xf0\x90\x80\x80", u"\U00010000", false, false},
      {"\xf0\x9f\x98\x80", u"\U0001F600", false, false},
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF", false, false},
      {"\x80", u"\uFFFD", true, false},                                // stray continuation bytes
      {"\xbf\xbf", u"\uFFFD\uFFFD", true, false},
      {"\xc0\xaf", u"\uFFFD\uFFFD", true, false},                      // overlong
      {"\xc1\xbf", u"\uFFFD\uFFFD", true, false},
      {"\xe0\x9f\xbf", u"\uFFFD\uFFFD\uFFFD", true, false},
      {"\xf0\x8f\xbf\xbf", u"\uFFFD\uFFFD\uFFFD\uFFFD", true, false},
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD", true, false},            // surrogates
      {"\xed\xbf\xbf", u"\uFFFD\uFFFD\uFFFD", true, false},
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true, false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true, false},
      {"\xf8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", true, false},
      {"\xfe\xff", u"\uFFFD\uFFFD", true, false},
      {"\xc3", u"\uFFFD", true, true},  // truncated
      {"\xe4\xb8", u"\uFFFD", true, true},
      {"\xf0\x9f\x98", u"\uFFFD", true, true},
      {"\xf0\x9f", u"\uFFFD", true, true},
      {"\xe4\xb8\x80\x80", u"\u4e00\uFFFD", true, false},  // one continuation too many
  };
  return pieces;
}

struct Text {
  std::string utf8;
  std::u16string utf16;
  bool malformed = false;
  bool truncatedEnd = false;

  void AddAscii(std::size_t n, std::mt19937& rng) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<char>(rng() % 128);  // NUL and DEL included
      utf8 += c;
      utf16 += static_cast<char16_t>(c);
    }
    if (n) truncatedEnd = false;
  }
  void Add(const Piece& piece) {
    if (truncatedEnd && static_cast<unsigned char>(piece.utf8[0]) < 0xC0) {
      utf8 += 'x';  // keeps the pieces apart
      utf16 += u'x';
    }
    utf8 += piece.utf8;
    utf16 += piece.utf16;
    malformed |= piece.malformed;
    truncatedEnd = piece.truncated;
  }
};

class Utf8ToUtf16Tiers : public testing::TestWithParam<zel::cpu::Tier> {};

void ExpectConverts(const Text& text) {
  bool malformed = !text.malformed;
  const std::u16string got = zel::Utf8ToUtf16(text.utf8, &malformed);
  ASSERT_EQ(got, text.utf16) << testing::PrintToString(text.utf8);
  ASSERT_EQ(malformed, text.malformed) << testing::PrintToString(text.utf8);
}

// Every piece at every offset across the 8-, 16- and 32-byte blocks, with
// ASCII after it that ends at every offset too.
TEST_P(Utf8ToUtf16Tiers, EveryPieceAtEveryOffset) {
  ZEL_USE_CPU_TIER(GetParam());
  std::mt19937 rng(7);
  for (const Piece& piece : Pieces()) {
    for (std::size_t before = 0; before <= 70; ++before) {
      for (std::size_t after : {0, 1, 7, 15, 31, 40, 70}) {
        Text text;
        text.AddAscii(before, rng);
        text.Add(piece);
        text.AddAscii(after, rng);
        ExpectConverts(text);
      }
    }
  }
}

// Long text: every piece where its units end near 2 KiB and 4 KiB units in,
// after plain ASCII and after Latin text whose units and bytes part ways.
TEST_P(Utf8ToUtf16Tiers, EveryPieceFarIntoLongText) {
  ZEL_USE_CPU_TIER(GetParam());
  std::mt19937 rng(9);
  const Piece latin = {"\xc3\xa9", u"\u00e9", false, false};
  for (const Piece& piece : Pieces()) {
    for (bool mixed : {false, true}) {
      for (std::size_t units : {2036u, 4084u}) {
        for (std::size_t extra = 0; extra < 16; ++extra) {
          Text text;
          while (text.utf16.size() < units + extra) {
            if (mixed && rng() % 3 == 0)
              text.Add(latin);
            else
              text.AddAscii(1, rng);
          }
          text.Add(piece);
          text.AddAscii(rng() % 40, rng);
          ExpectConverts(text);
        }
      }
    }
  }
}

// Random mixtures: runs of ASCII of every length between pieces, read from
// every alignment of the source buffer.
TEST_P(Utf8ToUtf16Tiers, MixedText) {
  ZEL_USE_CPU_TIER(GetParam());
  std::mt19937 rng(11);
  const auto& pieces = Pieces();
  for (int round = 0; round < 300; ++round) {
    Text text;
    const bool clean = round % 3 == 0;
    while (text.utf8.size() < 400) {
      text.AddAscii(rng() % 80, rng);
      const Piece& piece = pieces[rng() % pieces.size()];
      if (!clean || !piece.malformed) text.Add(piece);
    }
    const std::size_t shift = static_cast<std::size_t>(round) % 32;
    const std::string buffer = std::string(shift, '#') + text.utf8;
    bool malformed = !text.malformed;
    ASSERT_EQ(zel::Utf8ToUtf16(std::string_view(buffer).substr(shift), &malformed), text.utf16) << round;
    ASSERT_EQ(malformed, text.malformed) << round;
  }
}

// The same bytes give the same units on every tier as on the plain path,
// including text that is malformed throughout.
TEST_P(Utf8ToUtf16Tiers, SameAsPlainPathOnAnyBytes) {
  ZEL_USE_CPU_TIER(GetParam());
  std::mt19937 rng(13);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(static_cast<std::size_t>(rng() % 300), '\0');
    const unsigned highMask = round % 4 == 0 ? 0xFF : 0x7F;  // some rounds mostly ASCII
    for (auto& b : bytes) b = static_cast<char>(rng() & (rng() % 8 == 0 ? 0xFF : highMask));
    bool tierMalformed = false, plainMalformed = false;
    const std::u16string tier = zel::Utf8ToUtf16(bytes, &tierMalformed);
    std::u16string plain;
    {
      const zel::cpu::ScopedMask none(0);
      plain = zel::Utf8ToUtf16(bytes, &plainMalformed);
    }
    ASSERT_EQ(tier, plain) << testing::PrintToString(bytes);
    ASSERT_EQ(tierMalformed, plainMalformed) << testing::PrintToString(bytes);
    // Valid text goes back to the same bytes.
    if (!plainMalformed) {
      ASSERT_EQ(zel::Utf16ToUtf8(plain), bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tiers, Utf8ToUtf16Tiers, ZEL_CPU_TIERS, zel::test::TierName);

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
