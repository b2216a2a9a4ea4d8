// The engine's records: their shape after lenient parses, the store, and the
// promise that edits keep them equal to a fresh parse of the edited text.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/testsupport/cputier.h"
#include "utility/xml/tests/xmlcheck.h"
#include "utility/xml/xmlengine.h"

namespace zel::xml {
namespace {

using check::FlatElement;

// Parses documents into an XmlEngine, moves and edits through its public calls, and then inspects
// the records themselves. Fixed inputs pin exact offsets, flags, capacities and errors. Edited
// documents go through the helpers of xmlcheck.h, which flatten the record tree and compare it
// with a fresh parse of the same text. A parameterised test at the end compares parses on a CPU
// tier with the plain path. This helper fails the running test on a broken link but still returns
// what was collected.
std::vector<FlatElement> Tree(const XmlEngine& x) {
  std::string error;
  auto flat = check::Flatten(x, error);
  EXPECT_EQ(error, "");
  return flat;
}

TEST(XmlRecords, LenientParseShapes) {
  // An unended element keeps just its start tag: in "<a><b>t</a>" b is 3 long with end tag 0, and
  // the "t" counts towards a alone. In "<a x=1/><b/></a>" the slash belongs to the unquoted value,
  // so the 8-character tag stays open and b becomes its child.
  struct Case {
    std::u16string_view doc;
    std::vector<FlatElement> tree;  // start, length, start tag, end tag, level, parent, unended
  } cases[] = {
      {u"<a><b></a>", {{0, 10, 3, 4, 0, -1, false}, {3, 3, 3, 0, 1, 0, true}}},
      {u"<a><b>t</a>", {{0, 11, 3, 4, 0, -1, false}, {3, 3, 3, 0, 1, 0, true}}},
      // <b> and <c> end unended: their children follow them under <r>.
      {u"<r><b><x/><c><y/></r>",
       {{0, 21, 3, 4, 0, -1, false},
        {3, 3, 3, 0, 1, 0, true},
        {6, 4, 4, 0, 1, 0, false},
        {10, 3, 3, 0, 1, 0, true},
        {13, 4, 4, 0, 1, 0, false}}},
      {u"<a></b>", {{0, 3, 3, 0, 0, -1, true}}},
      {u"<a><b><c/></b></a>", {{0, 18, 3, 4, 0, -1, false}, {3, 11, 3, 4, 1, 0, false}, {6, 4, 4, 0, 2, 1, false}}},
      {u"<a x=1/><b/></a>", {{0, 16, 8, 4, 0, -1, false}, {8, 4, 4, 0, 1, 0, false}}},
      {u"<p><q>", {{0, 3, 3, 0, 0, -1, true}, {3, 3, 3, 0, 0, -1, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.doc.begin(), c.doc.end()));
    XmlEngine x;
    x.SetDoc(c.doc);
    EXPECT_EQ(Tree(x), c.tree);
    // Record 0 spans the whole text even where its elements do not: "<a></b>" is 7 long while its
    // one element stops at 3.
    EXPECT_EQ(x.Record(0).length, static_cast<int>(c.doc.size()));
  }
}

TEST(XmlRecords, FaultFlags) {
  XmlEngine x;
  x.SetDoc(u"<r><a></b></a></r>");
  EXPECT_TRUE(x.Record(0).flags & kIllformed);
  const int r = x.Record(0).firstChild;
  const int a = x.Record(r).firstChild;
  EXPECT_TRUE(x.Record(a).flags & kIllformedInside) << "a lone end tag marks the element it stands in";
  EXPECT_FALSE(x.Record(r).flags & kIllformedInside);
  // "<1>" cannot start a name and stands inside b. Neither a nor b is ever closed, so the fault
  // must end up on r, the element that does get an end tag.
  x.SetDoc(u"<r><a><b><1></r>");
  const int r2 = x.Record(0).firstChild;
  EXPECT_TRUE(x.Record(r2).flags & kIllformedInside) << "moves up from the unended elements";
  EXPECT_FALSE(x.Record(x.Record(r2).firstChild).flags & kIllformedInside);
  // No element is current after a parse, so the type is 0. Moving to r changes the type alone: the
  // node length stays 0 although r is 16 characters long.
  EXPECT_EQ(x.nodeType(), 0u);
  x.FindNextElem(nullptr);
  EXPECT_EQ(x.nodeType(), 1u);
  EXPECT_EQ(x.nodeOffset(), 0);
  EXPECT_EQ(x.nodeLength(), 0);
}

TEST(XmlRecords, StoreSizedAtParseAndGrownByHalf) {
  XmlEngine x;
  std::u16string doc = u"<r>";
  for (int i = 0; i < 70000; ++i) doc += u"<e/>";
  doc += u"</r>";
  x.SetDoc(doc);
  EXPECT_TRUE(x.IsWellFormed());
  // 70,000 e records, one for r and record 0 for the document.
  EXPECT_EQ(x.nextFreeRecord(), 70002);
  EXPECT_GE(x.recordCapacity(), 70002);
  // Starting from the parse size, capacity grows by half each time.
  XmlEngine small;
  small.SetDoc(u"<r/>");
  EXPECT_EQ(small.recordCapacity(), 8);
  small.FindNextElem(u"r");
  small.IntoElem();
  int capacity = 8;
  for (int i = 0; i < 200; ++i) {
    small.SetNextData(u"k", Decimal(i));
    // A change of capacity has to be by exactly half, rounded down: 8, 12, 18, 27, 40 and so on.
    if (small.recordCapacity() != capacity) {
      EXPECT_EQ(small.recordCapacity(), capacity + capacity / 2);
      capacity = small.recordCapacity();
    }
  }
  EXPECT_EQ(check::CompareWithFreshParse(small), "");
  // Records beyond the first segment are reached through the second one.
  x.FindNextElem(u"r");
  x.IntoElem();
  EXPECT_EQ(x.GetElemCount(u"e"), 70000);
  // Counting leaves the main position on the last match. That "<e/>" takes 4 characters and "</r>"
  // another 4, so it starts 8 before the end.
  EXPECT_EQ(x.Record(x.mainPos()).start, static_cast<int>(doc.size()) - 8);
}

TEST(XmlRecords, RemovedRecordsChainOnDeletedList) {
  XmlEngine x;
  x.SetDoc(u"<r><a><b/><c/></a><d/></r>");
  x.FindNextElem(u"r");
  x.IntoElem();
  x.FindNextElem(u"a");
  ASSERT_TRUE(x.RemoveElem());
  std::vector<int> chain;
  // Deleted records are linked through `next`, and 0 ends the chain because record 0 is the
  // document and never an element. Removing a takes b and c along, hence three entries; their
  // flags hold kDeleted and nothing else.
  for (int r = x.deletedList(); r; r = x.Record(r).next) {
    EXPECT_EQ(x.Record(r).flags, kDeleted);
    chain.push_back(r);
  }
  EXPECT_EQ(chain.size(), 3u);
  EXPECT_EQ(x.mainPos(), 0);
  // A new parse starts numbering again, so an old chain must not survive it: its numbers would
  // point at records now in use.
  x.SetDoc(u"<r/>");
  EXPECT_EQ(x.deletedList(), 0);
  EXPECT_EQ(x.nextFreeRecord(), 2);
}

TEST(XmlRecords, AttributeEditsMoveChildrenToo) {
  XmlEngine x;
  x.SetDoc(u"<r><a><b/></a><c/></r>");
  x.FindNextElem(u"r");
  x.IntoElem();
  x.FindNextElem(u"a");
  // The edit falls in a's start tag, ahead of both b and c. Their starts, and the lengths of a and
  // r, have to follow it.
  ASSERT_TRUE(x.SetAttrib(u"k", u"value"));
  EXPECT_EQ(check::CompareWithFreshParse(x), "");
  ASSERT_TRUE(x.SetAttrib(u"k", u""));
  EXPECT_EQ(check::CompareWithFreshParse(x), "");
}

TEST(XmlRecords, DeepNestingKeepsLevelsInTheirField) {
  std::u16string doc;
  for (int i = 0; i < 70000; ++i) doc += u"<a>";
  for (int i = 0; i < 70000; ++i) doc += u"</a>";
  XmlEngine x;
  EXPECT_TRUE(x.SetDoc(doc));
  int r = x.Record(0).firstChild;
  int depth = 0;
  while (x.Record(r).firstChild) {
    r = x.Record(r).firstChild;
    ++depth;
  }
  EXPECT_EQ(depth, 69999);
  // The innermost level, 69,999, does not fit 16 bits. The field must stop at 65,535; a wrapped
  // value would read 4,463, and an overflow would show in the flag bits tested next.
  EXPECT_EQ(x.Record(r).Level(), 0xFFFF);
  EXPECT_EQ(x.Record(r).flags & ~kLevelMask, kFirstChild);
}

TEST(XmlRecords, ManyLoneEndTagsStayLinear) {
  // Each lone end tag would walk the whole open stack; the name count keeps
  // this input fast (seconds would mean the quadratic walk came back).
  std::u16string doc;
  for (int i = 0; i < 100000; ++i) doc += u"<a>";
  for (int i = 0; i < 100000; ++i) doc += u"</b>";
  XmlEngine x;
  EXPECT_FALSE(x.SetDoc(doc));
  // The 100,000 start tags of 3 characters each put the first "</b>" at 300,000.
  EXPECT_EQ(x.GetError(), u"lone end tag 'b' at offset 300000");
}

TEST(XmlRecords, OverlongTagsStayOutOfTheRecords) {
  XmlEngine x;
  const std::u16string longName(1100, u'n');
  // With "</" and ">" the end tag is 1,103 characters long.
  x.SetDoc(u"<r><" + longName + u"></" + longName + u"></r>");
  EXPECT_FALSE(x.IsWellFormed()) << "an end tag past 1,023 characters cannot close its element";
  EXPECT_EQ(check::CompareWithFreshParse(x), "");
  x.SetDoc(u"<r><a/></r>");
  x.FindNextElem(u"r");
  x.IntoElem();
  x.SetNextData(longName.c_str(), u"v");
  EXPECT_EQ(x.GetDoc(), u"<r><a/></r>") << "its end tag would not fit a record";
}

// After random edits on random documents, the records equal a fresh parse.
TEST(XmlInvariant, RandomEditsMatchFreshParse) {
  // The fixed seed gives the same documents and edits in each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  static constexpr const char16_t* kPieces[] = {
      u"<a>", u"</a>", u"<b x='1'>", u"</b>", u"<c/>", u"text", u" \r\n", u"&amp;", u"<!--c-->",
      u"<![CDATA[x]]>", u"<Setting>", u"</Setting>", u"<d y=\"2\"/>", u"</x>", u"<?pi?>", u"<e>v</e>"};
  int checked = 0;
  for (int doc = 0; doc < 400; ++doc) {
    std::u16string text;
    const int pieces = static_cast<int>(rng() % 30);
    for (int i = 0; i < pieces; ++i) text += kPieces[rng() % std::size(kPieces)];
    if (doc % 7 == 0) text = u"<r>" + text + u"</r>";
    XmlEngine x;
    x.SetDoc(text);
    std::vector<unsigned char> bytes(600);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    check::ByteSource in(bytes.data(), bytes.size());
    // Each step uses at least one byte, so the loop ends. A step that runs out midway reads zeros.
    while (!in.empty()) {
      const std::u16string before = x.GetDoc();
      const std::string error = check::RandomStep(x, in);
      ASSERT_EQ(error, "") << "document " << doc << "\nbefore: " << std::string(before.begin(), before.end())
                           << "\nafter: " << std::string(x.GetDoc().begin(), x.GetDoc().end());
      ++checked;
    }
  }
  // Guards against a loop that hardly runs. The count includes plain moves, which RandomStep does
  // not check.
  EXPECT_GT(checked, 10000);
}

// The parse's vector scans (the text between tags, quoted values, an end
// tag's ">") give the plain path's records on every tier: each thing they
// look for at every place in and around a step, with the text ending at
// every place after it, in well-formed and broken documents.
class ParseOnTier : public testing::TestWithParam<cpu::Tier> {};

TEST_P(ParseOnTier, RecordsLogAndEndStateAreThePlainPaths) {
  ZEL_USE_CPU_TIER(GetParam());
  std::vector<std::u16string> docs;
  for (int run = 0; run < 40; ++run) {
    const std::u16string fill(static_cast<std::size_t>(run), u'x');
    for (const char16_t* shape : {u"<a>@</a>", u"<a k=\"@\" j='@'/>", u"<a>@</a   \r\n>", u"<a>@<b/>@</a>",
                                  u"<a k=\"@", u"<a>@</a", u"@<a k='@'>@", u"<a>@<!--@-->@</a>"}) {
      std::u16string doc;
      // Each "@" in a shape stands for the filler, so one run length shifts everything behind it.
      for (const char16_t* c = shape; *c; ++c) {
        if (*c == u'@') doc += fill;
        else doc += *c;
      }
      // Adds the prefixes that lack 24 characters down to none, or every prefix of a shorter text,
      // the empty one included.
      for (std::size_t cut = doc.size() > 24 ? doc.size() - 24 : 0; cut <= doc.size(); ++cut) docs.push_back(doc.substr(0, cut));
    }
  }
  // A larger document of the usual kind, and random pieces.
  std::u16string catalog = u"<?xml version=\"1.0\"?>\r\n<Catalog>\r\n";
  // The two filler lengths repeat after 13 and 29 items, so no pair of them recurs within 300 and
  // the tags keep changing their alignment.
  for (int i = 0; i < 300; ++i) {
    catalog += u"  <Item code=\"C" + std::u16string(static_cast<std::size_t>(i % 13), u'7') +
               u"\" kind='photo'>\r\n    <Title>Frame &lt;" + std::u16string(static_cast<std::size_t>(i % 29), u'z') +
               u"&gt; caf\u00e9</Title>\r\n    <Size w=\"640\" h=\"480\"/>\r\n  </Item>\r\n";
  }
  docs.push_back(catalog + u"</Catalog>\r\n");
  std::mt19937 rng(31);
  static constexpr const char16_t* kPieces[] = {u"<a>", u"</a>", u"<b x='1'>", u"</b>", u"<c/>", u"text of some length",
                                                u" \r\n    ", u"<d y=\"a longer quoted value\"/>", u"</x>", u"<", u"'",
                                                u"\"", u">", u"<!--c-->", u"\u4e2d"};
  for (int d = 0; d < 300; ++d) {
    std::u16string doc;
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) doc += kPieces[rng() % std::size(kPieces)];
    docs.push_back(doc);
  }
  for (const std::u16string& doc : docs) {
    ASSERT_EQ(check::CompareTierWithPlainPath(doc, GetParam().mask), "") << std::string(doc.begin(), doc.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Tiers, ParseOnTier, ZEL_CPU_TIERS, zel::test::TierName);

}  // namespace
}  // namespace zel::xml
