// Load and Save: encodings on disk, byte-order marks, and what GetError says
// about each step.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/codepage.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/testsupport/defaultsettings.h"
#include "platform/testsupport/testsupport.h"
#include "utility/pimparser.h"

namespace {

using zel::test::ReadFile;
using zel::test::WriteFile;

std::string Narrow(const std::u16string& s) { return zel::Utf16ToUtf8(s); }

// Shifts and masks each code unit instead of copying memory, so the result doesn't depend on the
// byte order of the machine: U+4E2D gives 2D 4E when little-endian and 4E 2D when big-endian. No
// mark is written; callers put it in front themselves.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
  std::string out;
  for (char16_t u : text) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// One parser serves all the loads and saves of a test, so the remembered byte-order mark and the
// last GetError text carry over from step to step. gtest builds a new fixture, and so a new parser
// and folder, for each test.
struct XmlFile : ::testing::Test {
  zel::test::TempFolder folder;
  CPimParser x;
  std::u16string Path(const char* name) const { return zel::PathToWide(folder.path() / name); }
  std::filesystem::path Native(const char* name) const { return folder.path() / name; }
  // Loads the bytes, saves them again, and answers what was written.
  std::string RoundTrip(const std::string& bytes, bool expectWellFormed = true) {
    // Both files stay in the folder afterwards, which lets a test load in.xml again. Once this
    // returns, GetError describes the Save; the record of the Load has been replaced.
    WriteFile(Native("in.xml"), bytes);
    EXPECT_EQ(x.Load(Path("in.xml").c_str()), expectWellFormed) << Narrow(x.GetError());
    EXPECT_TRUE(x.Save(Path("out.xml").c_str())) << Narrow(x.GetError());
    return ReadFile(Native("out.xml"));
  }
};

TEST_F(XmlFile, DefaultSettingsStartUp) {
  const std::string doc = zel::test::DefaultSettingsDocument();
  // Pins the size that the message below repeats. Equal UTF-8 and UTF-16 lengths also mean that
  // the document is pure ASCII.
  ASSERT_EQ(doc.size(), 520u);
  WriteFile(Native("Config.xml"), doc);
  ASSERT_TRUE(x.Load(Path("Config.xml").c_str()));
  EXPECT_EQ(x.GetError(), u"UTF-8 length 520 to UTF-16 length 520");
  x.ResetPos();
  ASSERT_TRUE(x.FindFirstElem(u"Setting"));
  // Data is read and written relative to the current element, so the parser has to step into
  // Setting before the GetFirstData and SetFirstData calls. The second parser below needs the same
  // three steps.
  ASSERT_TRUE(x.IntoElem());
  EXPECT_EQ(x.GetFirstData(u"DisplaySize"), u"4");
  EXPECT_EQ(x.GetFirstData(u"EffectNumber"), u"0");
  EXPECT_EQ(x.GetFirstData(u"FoldPath"), u"");
  x.SetFirstData(u"FoldPath", u"/home/u/Pictures/");
  x.SetFirstData(u"ZoomOut", 2);
  ASSERT_TRUE(x.Save(Path("Config.xml").c_str()));
  // A second parser reads the file, so the values checked come from disk and not from what x still
  // holds in memory.
  CPimParser again;
  ASSERT_TRUE(again.Load(Path("Config.xml").c_str()));
  again.ResetPos();
  again.FindFirstElem(u"Setting");
  again.IntoElem();
  EXPECT_EQ(again.GetFirstData(u"FoldPath"), u"/home/u/Pictures/");
  EXPECT_EQ(again.GetFirstData(u"ZoomOut"), u"2");
}

TEST_F(XmlFile, Utf8WithAndWithoutMark) {
  // 56 UTF-16 units: 40 for the declaration with its line break, 16 for the rest. In UTF-8, U+00E9
  // takes one byte more and U+4E2D two more, which gives 59.
  const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r a=\"\xc3\xa9\">\xe4\xb8\xad</r>\r\n";
  EXPECT_EQ(RoundTrip(body), body);
  EXPECT_EQ(Narrow(x.GetError()), "UTF-16 length 56 to UTF-8 length 59");
  EXPECT_EQ(RoundTrip("\xEF\xBB\xBF" + body), "\xEF\xBB\xBF" + body);
  // The mark is named in the record but not counted: the file has 62 bytes and the length stays
  // 59.
  EXPECT_EQ(Narrow(x.GetError()), "BOM + UTF-16 length 56 to UTF-8 length 59");
  // Loading again is what brings back the record of a load, with the two encodings in the opposite
  // order.
  ASSERT_TRUE(x.Load(Path("in.xml").c_str()));
  EXPECT_EQ(Narrow(x.GetError()), "BOM + UTF-8 length 59 to UTF-16 length 56");
}

TEST_F(XmlFile, Utf16WithMarkBothByteOrders) {
  // 18 units: the character beyond U+FFFF takes a surrogate pair, and the entity counts as its
  // five characters because GetDoc returns the markup unexpanded.
  const std::u16string text = u"<r>\u4e2d\U0001F600 &amp;</r>\r\n";
  const std::string le = "\xFF\xFE" + Utf16Bytes(text, false);
  EXPECT_EQ(RoundTrip(le), le);
  EXPECT_EQ(x.GetDoc(), text);
  EXPECT_EQ(Narrow(x.GetError()), "BOM + UTF-16LE length 18");
  const std::string be = "\xFE\xFF" + Utf16Bytes(text, true);
  EXPECT_EQ(RoundTrip(be), be);
  EXPECT_EQ(Narrow(x.GetError()), "BOM + endian swap UTF-16BE length 18");
  ASSERT_TRUE(x.Load(Path("in.xml").c_str()));
  // The swap stands after the length on a load and before the encoding on a save. The
  // little-endian case above reports no swap.
  EXPECT_EQ(Narrow(x.GetError()), "BOM + UTF-16BE length 18 endian swap");
  EXPECT_EQ(x.GetDoc(), text);
  // The mark of the last file read is kept when the text is replaced.
  x.SetDoc(u"<new/>");
  ASSERT_TRUE(x.Save(Path("out.xml").c_str()));
  // The new text declares no encoding, so only the remembered mark decides on big-endian output
  // here.
  EXPECT_EQ(ReadFile(Native("out.xml")), "\xFE\xFF" + Utf16Bytes(u"<new/>", true));
}

TEST_F(XmlFile, DeclaredGb2312IsWrittenInCodePage936) {
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<r>\u62cd\u7167</r>\r\n";
  x.SetDoc(text);
  ASSERT_TRUE(x.Save(Path("gb.xml").c_str()));
  std::string expected;
  // The expected bytes come from the platform's own converter. The literal byte search further
  // down is independent of it and would show a fault that both sides share.
  ASSERT_TRUE(zel::WideToMultiByte(936, text, expected));
  const std::string written = ReadFile(Native("gb.xml"));
  EXPECT_EQ(written, expected);
  EXPECT_NE(written.find("\xc5\xc4\xd5\xd5"), std::string::npos) << "the bytes of code page 936, no mark";
  // The two Chinese characters take two bytes each in this code page and everything else one, so
  // 52 units become 54 bytes.
  EXPECT_EQ(Narrow(x.GetError()), "UTF-16 length 52 to gb2312 length 54");
  CPimParser back;
  ASSERT_TRUE(back.Load(Path("gb.xml").c_str()));
  EXPECT_EQ(back.GetDoc(), text);
  EXPECT_EQ(Narrow(back.GetError()), "gb2312 length 54 to UTF-16 length 52");
  // An html document names its encoding in a meta tag.
  WriteFile(Native("page.html"), "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head>"
                                 "<body>\xc5\xc4</body></html>");
  EXPECT_FALSE(back.Load(Path("page.html").c_str())) << "<meta> is never closed";
  // A false result from Load means that the markup is faulty, not that nothing was read: the
  // decoded text is still there.
  EXPECT_NE(back.GetDoc().find(u"<body>\u62cd</body>"), std::u16string::npos);
}

TEST_F(XmlFile, Utf32) {
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-32\"?><r>\u4e2d\U0001F600</r>";
  x.SetDoc(text);
  ASSERT_TRUE(x.Save(Path("u32.xml").c_str()));
  const std::string written = ReadFile(Native("u32.xml"));
  // The surrogate pair becomes a single UTF-32 value, so 49 units make 48 values, or 192 bytes,
  // with no mark added.
  EXPECT_EQ(written.size(), (text.size() - 1) * 4);
  // The explicit length is needed because a plain literal would end at its first zero byte.
  // Declared as plain UTF-32, the low byte comes first.
  EXPECT_EQ(written.substr(0, 4), std::string("<\0\0\0", 4));
  EXPECT_EQ(Narrow(x.GetError()), "UTF-16 length 49 to UTF-32 length 48");
  CPimParser back;
  ASSERT_TRUE(back.Load(Path("u32.xml").c_str()));
  EXPECT_EQ(back.GetDoc(), text);
  EXPECT_EQ(Narrow(back.GetError()), "UTF-32 length 48 to UTF-16 length 49");
  x.SetDoc(u"<?xml version=\"1.0\" encoding=\"UTF-32BE\"?><r/>");
  ASSERT_TRUE(x.Save(Path("u32be.xml").c_str()));
  EXPECT_EQ(ReadFile(Native("u32be.xml")).substr(0, 4), std::string("\0\0\0<", 4));
  ASSERT_TRUE(back.Load(Path("u32be.xml").c_str()));
  EXPECT_EQ(back.GetDoc(), x.GetDoc());
}

TEST_F(XmlFile, DetectionNullsAndLoss) {
  // Each row gives the bytes on disk, the record expected from Load and the decoded text. In the
  // row of 15 bytes, four are zero and are dropped, which leaves 11 units. In the last row two
  // bytes form one character, so 38 becomes 37.
  struct Case {
    std::string bytes;
    std::string error;
    std::u16string text;
  } cases[] = {
      // Not "<" first, not UTF-8: the detection fails and the ANSI code page reads it.
      {"x\xff<r/>", "length 6 (used UTF-8 detection) to UTF-16 length 6", u"x\ufffd<r/>"},
      {"x\xc3\xa9<r/>", "UTF-8 length 7 (used UTF-8 detection) to UTF-16 length 6", u"x\u00e9<r/>"},
      // "<" first: UTF-8 without looking further.
      {"<r>\xff</r>", "UTF-8 length 8 to UTF-16 length 8", u"<r>\ufffd</r>"},
      // UTF-16LE without a mark, ASCII only: its zero bytes go.
      {Utf16Bytes(u"<r>a</r>", false), "UTF-8 length 16 removed 8 nulls to UTF-16 length 8", u"<r>a</r>"},
      // Nulls after a run without any, and one as the last byte.
      {std::string("<r>ab\0c\0\0d</r>\0", 15), "UTF-8 length 15 removed 4 nulls to UTF-16 length 11", u"<r>abcd</r>"},
      {"<?xml encoding='latin1'?><r>\xe9</r>", "latin1 length 33 to UTF-16 length 33",
       u"<?xml encoding='latin1'?><r>\u00e9</r>"},
      // A code page this system cannot convert is read as the ANSI code page.
      {"<?xml encoding='hz-gb-2312'?><r>\xc3\xa9</r>", "hz-gb-2312 length 38 to UTF-16 length 37",
       u"<?xml encoding='hz-gb-2312'?><r>\u00e9</r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    WriteFile(Native("in.xml"), c.bytes);
    // The result is left unchecked; a row is judged by its record and its text alone.
    x.Load(Path("in.xml").c_str());
    EXPECT_EQ(Narrow(x.GetError()), c.error);
    EXPECT_EQ(x.GetDoc(), c.text);
  }
  x.SetDoc(u"<?xml encoding=\"iso-8859-1\"?><r>\u4e2d</r>");
  // Save still answers true when a character has no place in the target encoding. It writes "?"
  // instead, and only the record tells of the loss.
  ASSERT_TRUE(x.Save(Path("out.xml").c_str()));
  EXPECT_EQ(Narrow(x.GetError()), "UTF-16 length 37 to (chars lost in conversion!) iso-8859-1 length 37");
  EXPECT_EQ(ReadFile(Native("out.xml")), "<?xml encoding=\"iso-8859-1\"?><r>?</r>");
}

TEST_F(XmlFile, FileErrors) {
  EXPECT_FALSE(x.Load(Path("missing.xml").c_str()));
  EXPECT_EQ(Narrow(x.GetError()), "The system cannot find the file specified.");
  EXPECT_EQ(x.GetDoc(), u"");
  EXPECT_FALSE(x.Load(nullptr));
  x.SetDoc(u"<r/>");
  // A missing folder is reported with the same text as a missing file.
  EXPECT_FALSE(x.Save(zel::PathToWide(folder.path() / "no" / "such" / "dir.xml").c_str()));
  EXPECT_EQ(Narrow(x.GetError()), "The system cannot find the file specified.");
  EXPECT_EQ(x.GetDoc(), u"<r/>") << "a failed save keeps the document";
  EXPECT_FALSE(x.Load(zel::PathToWide(folder.path()).c_str())) << "a folder is no file";
  EXPECT_EQ(Narrow(x.GetError()), "Access is denied.");
}

TEST_F(XmlFile, EmptyDocumentWritesOnlyTheMark) {
  WriteFile(Native("in.xml"), "\xEF\xBB\xBF");
  // Without an element the load fails, yet the mark is remembered, and the save below writes those
  // three bytes and nothing else.
  EXPECT_FALSE(x.Load(Path("in.xml").c_str()));
  EXPECT_EQ(x.GetDoc(), u"");
  ASSERT_TRUE(x.Save(Path("out.xml").c_str()));
  EXPECT_EQ(ReadFile(Native("out.xml")), "\xEF\xBB\xBF");
  CPimParser fresh;
  // A parser that has read no file has no mark to write, so saving it succeeds and leaves an empty
  // file.
  ASSERT_TRUE(fresh.Save(Path("empty.xml").c_str()));
  EXPECT_EQ(ReadFile(Native("empty.xml")), "");
}

TEST_F(XmlFile, ParseFaultsFollowFileRecords) {
  WriteFile(Native("in.xml"), "<a><b></a>");
  // Offsets count from 0 in the decoded text: the open tag starts at 3, and 7 is the slash of the
  // end tag that doesn't match it. The parse fault is appended to the record of the file step.
  EXPECT_FALSE(x.Load(Path("in.xml").c_str()));
  EXPECT_EQ(Narrow(x.GetError()),
            "UTF-8 length 10 to UTF-16 length 10 start tag 'b' at offset 3 expecting end tag at offset 7");
}

}  // namespace
