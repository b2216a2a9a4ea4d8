// The text rules on their own: tokenizer, references, tables and declared
// encodings.
#include <gtest/gtest.h>

#include <string>

#include "utility/xml/internal/xmlscan.h"
#include "utility/xml/internal/xmltext.h"

namespace zel::xml {
namespace {

// Tests the text functions one at a time, mostly from tables of input and expected result, without
// building an engine. The tokenizer and result log tests share a pattern: a ResultLog writes into
// a local string, which is compared once the calls are done. Scanning, decoding, escaping, name
// lookups and UTF-32 conversion are called directly. This helper keeps the low byte of each unit,
// which is enough for trace output and for comparing ASCII text.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

TEST(XmlDecode, References) {
  // Decoding is a single pass, so "&amp;lt;" gives "&lt;" and not "<". In "&#65abc;" the number
  // ends at the first non-digit, yet everything up to the ";" is consumed. Zero, values above
  // 0x10FFFF and references without digits stay in the text as written.
  struct Case {
    std::u16string_view in, out;
  } cases[] = {
      {u"&#x41;&#65;&#X41;", u"AAA"},
      {u"&lt;&gt;&amp;&apos;&quot;", u"<>&'\""},
      {u"&amp;lt;", u"&lt;"},
      {u"&bogus; & x &;", u"&bogus; & x &;"},
      {u"&abcdefghij;", u"&abcdefghij;"},        // ten letters: not a reference
      {u"&thetasym;&euro;", u"\u03d1\u20ac"},   // nine letters is the longest name
      {u"&agrave;&Agrave;&AGRAVE;", u"\u00e0\u00c0\u00c0"},
      {u"&dagger;&Dagger;&LARR;", u"\u2020\u2021\u21d0"},
      {u"&#128512;&#x1F600;", u"\U0001F600\U0001F600"},
      {u"&#0;&#x110000;&#;&#x;", u"&#0;&#x110000;&#;&#x;"},
      {u"&#65abc;", u"A"},
      {u"&\u00e9;", u"&\u00e9;"},
      {u"tail &", u"tail &"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.in));
    EXPECT_EQ(Decode(c.in), c.out);
  }
}

TEST(XmlEscape, DataAndAttributeSets) {
  EXPECT_EQ(EscapeData(u"a<b&c>d'e\"f\u4e2d\t"), u"a&lt;b&amp;c&gt;d'e\"f\u4e2d\t");
  EXPECT_EQ(EscapeAttrib(u"<&>'\""), u"&lt;&amp;&gt;&apos;&quot;");
  // Escaping does not recognise existing references, so applying it twice changes the text.
  EXPECT_EQ(EscapeData(u"&amp;"), u"&amp;amp;");
}

TEST(XmlEntities, TableLookup) {
  struct Case {
    const char16_t* name;
    std::uint32_t cp;
  } cases[] = {{u"nbsp", 160}, {u"yuml", 255},   {u"fnof", 402},  {u"Omega", 937}, {u"omega", 969}, {u"sigmaf", 962},
               {u"piv", 982},  {u"alefsym", 8501}, {u"hArr", 8660}, {u"sdot", 8901}, {u"diams", 9830},
               {u"apos", 39},  {u"euro", 8364},  {u"rsaquo", 8250}, {u"Yuml", 376}, {u"nope", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    // The name is passed twice: once to be found regardless of case, once as the exact spelling
    // that separates "Omega" (937) from "omega" (969).
    EXPECT_EQ(LookupEntity(std::u16string(c.name), c.name), c.cp);
  }
  // Folded lookups without a spelling take the capital form first.
  EXPECT_EQ(LookupEntity(u"omega"), 937u);
  // A spelling that matches neither row falls back to the same choice as no spelling at all.
  EXPECT_EQ(LookupEntity(u"OMEGA", u"OMEGA"), 937u);
}

TEST(XmlEncodings, NamesToCodePages) {
  struct Case {
    const char16_t* name;
    UINT cp;
  } cases[] = {
      {u"UTF-8", 65001},        {u"utf8", 65001},        {u"GB2312", 936},          {u"gbk", 936},
      {u"Shift_JIS", 932},      {u"shifft_jis", 932},    {u"cp1256 ", 1256},        {u"CP1256", 1256},
      {u"x-mac-chinesesimp", 10008}, {u"x-mac-croatian", 10082}, {u"x-iscii-pa", 57011}, {u"_iso-2022-jp$sio", 50222},
      {u"iso_646.irv:1991", 20127}, {u"utf-16be", 1201},  {u"utf-32be", 12001},      {u"cp154", 154},
      {u"x_chinese-eten", 20002}, {u"latin-9", 28605},   {u"nonsense", 0},          {u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(LookupEncodingName(c.name), c.cp);
  }
  // This length is still accepted, so the 0 means an unknown name. The next name has 105
  // characters; "cp1256 " above shows that a trailing space alone does not spoil a lookup.
  EXPECT_EQ(LookupEncodingName(std::u16string(99, u'a')), 0u);
  EXPECT_EQ(LookupEncodingName(u"utf-8" + std::u16string(100, u' ')), 0u) << "100 characters or more";
  EXPECT_EQ(CodePageOfEncoding(u"UTF-32"), kCodePageUtf32);
  EXPECT_EQ(CodePageOfEncoding(u"UTF-32BE"), kCodePageUtf32Be);
  EXPECT_EQ(CodePageOfEncoding(u"UTF-32xyz"), kCodePageUtf32) << "the prefix alone decides";
  EXPECT_EQ(CodePageOfEncoding(u"gb2312"), 936u);
  EXPECT_TRUE(CannotReportLoss(65001));
  EXPECT_TRUE(CannotReportLoss(57005));
  EXPECT_FALSE(CannotReportLoss(936));
}

TEST(XmlDeclaredEncoding, DeclarationAndMetaCharset) {
  // Keywords match in either letter case, and the encoding comes back as spelled in the text. For
  // html the meta must carry the http-equiv attribute and stand before "</head>". The last case
  // shows that the search gives up at a faulty tag such as "<1>", even with a proper meta behind
  // it.
  struct Case {
    std::u16string_view text, encoding;
  } cases[] = {
      {u"<?xml version=\"1.0\" encoding=\"gb2312\"?><r/>", u"gb2312"},
      {u"<?XML ENCODING='Big5' ?><r/>", u"Big5"},
      {u"<?xml version=\"1.0\"?><r/>", u""},
      {u" <?xml encoding=\"x\"?>", u""},  // not at offset 0
      {u"<r encoding='x'/>", u""},
      {u"<!-- c --><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head>", u"gb2312"},
      {u"<HTML><META HTTP-EQUIV='content-type' CONTENT='text/html;charset = utf-8'>", u"utf-8"},
      {u"<html><head></head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">", u""},
      {u"<html><meta content=\"text/html; charset=gb2312\">", u""},
      {u"<html><1><meta http-equiv=\"Content-Type\" content=\"charset=gb2312\">", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(DeclaredEncoding(c.text), c.encoding);
  }
}

TEST(XmlTokenizer, NodeKinds) {
  const std::u16string_view text =
      u"<?pi x?> \r\n<!DOCTYPE d [<!ENTITY e 'v'>]><a x='>' y=\"/\"/><b>t &amp;</b><![CDATA[<]]><!--c-->"
      u"<!e><c x=1/></c><d />";
  std::u16string log;
  ResultLog rl(&log);
  Tokenizer tok(text, rl);
  // The fault "<!e>" yields a kNodeError and the tokenizer goes on behind it, so c and d are still
  // read.
  const int expected[] = {kNodeProcessingInstruction, kNodeWhitespace, kNodeDocType, kNodeElement, kNodeElement,
                          kNodeText, kNodeEndTag, kNodeCData, kNodeComment, kNodeError, kNodeElement, kNodeEndTag,
                          kNodeElement, kNodeEnd};
  std::vector<bool> empties;
  for (int kind : expected) {
    const Node node = tok.Next();
    EXPECT_EQ(node.type, kind) << "at offset " << node.start;
    if (node.type == kNodeElement) empties.push_back(node.empty);
  }
  // In a, the quoted ">" and "/" do not end the tag, and its real "/>" makes it empty. In "<c
  // x=1/>" the slash is part of the unquoted value, so c is not empty and needs its "</c>".
  EXPECT_EQ(empties, (std::vector<bool>{true, false, false, true}));
  // Offsets count from the start of the text; the nodes before "<!e>" add up to 92 characters.
  EXPECT_EQ(Narrow(log), "<exclamation_tag_syntax offset=\"92\"/>");
}

TEST(XmlTokenizer, TextEndingInsideEachKindOfTag) {
  // The offset is that of the "<", hence 1 for "x<". "<=" leaves two records, one for the bad
  // first character and one because no ">" follows.
  struct Case {
    std::u16string_view text;
    const char* log;
  } cases[] = {
      {u"x<", "<unterminated_tag_syntax type=\"tag\" offset=\"1\"/>"},
      {u"<a b", "<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/>"},
      {u"</a", "<unterminated_tag_syntax type=\"end_tag\" offset=\"0\"/>"},
      {u"<?pi", "<unterminated_tag_syntax type=\"processing_instruction\" offset=\"0\"/>"},
      {u"<!-- -", "<unterminated_tag_syntax type=\"comment\" offset=\"0\"/>"},
      {u"<![CDATA[ ]]", "<unterminated_tag_syntax type=\"cdata_section\" offset=\"0\"/>"},
      {u"<!DOCTYPE [ '>' ", "<unterminated_tag_syntax type=\"document_type\" offset=\"0\"/>"},
      {u"<=", "<first_tag_syntax offset=\"0\"/><unterminated_tag_syntax type=\"tag\" offset=\"0\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    std::u16string log;
    ResultLog rl(&log);
    Tokenizer tok(c.text, rl);
    // The fault need not come from the first call: "x<" yields a text node before it. Reading on
    // to kNodeEnd also shows that an unfinished tag does not stall the tokenizer.
    while (tok.Next().type != kNodeEnd) {
    }
    EXPECT_EQ(Narrow(log), c.log);
    EXPECT_TRUE(tok.endedInside());
  }
}

// The character at every place of runs longer than the vector blocks, an
// earlier one at the same time, and none at all; only [from, end) is looked at.
TEST(XmlScan, FindCharFindsTheFirstInRange) {
  for (int length = 0; length <= 70; ++length) {
    for (int at = -1; at < length; ++at) {
      // The 8 extra units keep index `length` inside the string, so the decoy just past the range
      // can be written there.
      std::u16string text(static_cast<std::size_t>(length) + 8, u'a');
      text[static_cast<std::size_t>(length)] = u'<';  // just past the end: never found
      if (at >= 0) text[static_cast<std::size_t>(at)] = u'<';
      for (int from : {0, 1, 5}) {
        if (from > length) continue;
        // A match before `from` must not be reported: with the character at 3 and `from` 5 the
        // result is -1.
        const int expected = at >= from ? at : -1;
        ASSERT_EQ(FindChar(text.data(), from, length, u'<'), expected) << length << " " << at << " " << from;
      }
      // Adds a second match on the last place in range; the earlier one must still win.
      if (at >= 0 && at + 1 < length) {
        text[static_cast<std::size_t>(length - 1)] = u'<';
        ASSERT_EQ(FindChar(text.data(), 0, length, u'<'), at);
      }
    }
  }
  // A unit whose low or high byte alone matches is no match.
  std::u16string wide;
  for (int i = 0; i < 12; ++i) wide += u"\u3c00\u013c\u003c\u3c3c";
  // Turns the first real match, at index 2, into a unit that shares just the low byte 0x3C. The
  // groups are 4 units long, so the next U+003C is at 6.
  wide[2] = u'\u023c';
  EXPECT_EQ(FindChar(wide.data(), 0, static_cast<int>(wide.size()), u'<'), 6);
}

TEST(XmlResultLog, CappedAfterNineHundredNinetyNineCharacters) {
  std::u16string log;
  ResultLog rl(&log);
  while (log.size() <= 999) rl.Add(u"bom");
  // "<bom/>" has 6 characters, so the log goes from 996 to 1,002: a record begun within the limit
  // is written whole. The next one must change nothing.
  const std::size_t size = log.size();
  rl.Add(u"bom");
  EXPECT_EQ(log.size(), size);
}

TEST(XmlResultLog, Rendering) {
  // Faults are rendered up to the first one, so the records after lone_end_tag do not show.
  // Unknown records are skipped, attribute values are decoded, and an empty encoding name leaves
  // just the length.
  struct Case {
    std::u16string_view log, text;
  } cases[] = {
      {u"<bom/><read encoding=\"UTF-8\" length=\"279\"/><converted_to encoding=\"UTF-16\" length=\"276\"/>",
       u"BOM + UTF-8 length 279 to UTF-16 length 276"},
      {u"<read encoding=\"\" length=\"120\"/><utf8_detection/><converted_to encoding=\"UTF-16\" length=\"120\"/>",
       u"length 120 (used UTF-8 detection) to UTF-16 length 120"},
      {u"<bom/><converted_from encoding=\"UTF-16\" length=\"5\"/><conversion_loss/><write encoding=\"x\" length=\"5\"/>",
       u"BOM + UTF-16 length 5 to (chars lost in conversion!) x length 5"},
      {u"<read encoding=\"UTF-16BE\" length=\"4\"/><nulls_removed count=\"2\"/><endian_swap/>",
       u"UTF-16BE length 4 removed 2 nulls endian swap"},
      {u"<file_error msg=\"Access is denied.\" n=\"5\"/>", u"Access is denied."},
      {u"<lone_end_tag tagname=\"a&quot;b\" offset=\"3\"/><unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"9\"/>"
       u"<root_has_sibling/>",
       u"lone end tag 'a\"b' at offset 3"},
      {u"<unknown/><no_root_element/>", u"no root element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.log));
    EXPECT_EQ(Narrow(RenderResultLog(c.log)), Narrow(c.text));
  }
}

TEST(XmlUtf32, BothWaysWithReplacement) {
  const std::u16string text = u"a\u4e2d\U0001F600";
  // Starts as true so that the check below proves the function writes false.
  bool lost = true;
  const std::string le = WideToUtf32(text, false, &lost);
  EXPECT_FALSE(lost);
  // Three code points make 12 bytes; the emoji's surrogate pair becomes one unit. The explicit
  // length is needed because the literal contains zero bytes.
  EXPECT_EQ(le, std::string("a\0\0\0\x2d\x4e\0\0\x00\xf6\x01\0", 12));
  EXPECT_EQ(Utf32ToWide(le, false), text);
  EXPECT_EQ(Utf32ToWide(WideToUtf32(text, true, nullptr), true), text);
  EXPECT_EQ(WideToUtf32(u"\xd800x", false, &lost), std::string("?\0\0\0x\0\0\0", 8));
  EXPECT_TRUE(lost);
  // The bytes hold the surrogate 0xD800, then 0x110000, which is past the last code point, then a
  // single leftover byte. Each of the three becomes one "?"; "\x3f" is the third.
  EXPECT_EQ(Utf32ToWide(std::string("\0\xd8\0\0\0\0\x11\0z", 9), false), u"??\x3f");
}

}  // namespace
}  // namespace zel::xml
