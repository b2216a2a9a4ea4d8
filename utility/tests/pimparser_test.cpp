// CPimParser through its exported interface: navigation, reading and editing
// as the application and the language manager use them.
#include "utility/pimparser.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

// The object is held to the size of one pointer, so giving the class a further data member stops
// this test from compiling.
static_assert(sizeof(CPimParser) == sizeof(void*));
static_assert(!std::is_copy_constructible_v<CPimParser> && !std::is_copy_assignable_v<CPimParser>);

// Each UTF-16 unit becomes one char, which keeps ASCII text intact and nothing else. The documents
// and messages passed here are ASCII, so trace labels and failure output stay readable.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Every test gets a parser of its own, since gtest builds a new fixture object per test. No
// document, position or error text carries over.
struct Fixture : ::testing::Test {
  CPimParser x;
  // Goes back to the top, finds the named top-level element and steps inside, so that later finds
  // work on its children. A failed ASSERT leaves only this helper, and the calling test runs on
  // from wherever the parser then stands.
  void Into(const char16_t* root) {
    x.ResetPos();
    ASSERT_TRUE(x.FindFirstElem(root));
    ASSERT_TRUE(x.IntoElem());
  }
};

TEST_F(Fixture, EmptyOnConstructionAndNothingToNavigate) {
  EXPECT_EQ(x.GetDoc(), u"");
  EXPECT_FALSE(x.IsWellFormed());
  EXPECT_EQ(x.GetError(), u"");
  EXPECT_FALSE(x.FindFirstElem(nullptr));
  EXPECT_FALSE(x.IntoElem());
  // At the top level there is no parent to return to, so stepping out is refused in the same way
  // as stepping in without an element.
  EXPECT_FALSE(x.OutOfElem());
  EXPECT_EQ(x.GetTagName(), u"");
  EXPECT_EQ(x.GetAttrib(u"a"), u"");
  // The editing calls need a main element. Without one they return false and do not create
  // anything.
  EXPECT_FALSE(x.SetAttrib(u"a", u"1"));
  EXPECT_FALSE(x.SetElemContent(u"<b/>"));
  EXPECT_FALSE(x.RemoveElem());
  EXPECT_EQ(x.GetChildElemCount(), 0);
}

// Only Settings stands at the top level. Setting and Set therefore fail for two reasons at once: a
// find does not descend into children, and a shorter name does not match as a prefix. The other
// rows fix what may follow the name: a complete predicate, a path step or a blank is accepted,
// while an unclosed bracket or quote, an empty path step or further text is refused.
TEST_F(Fixture, NameMatching) {
  x.SetDoc(u"<Settings><Setting a='1'/><Set/></Settings>");
  struct Case {
    const char16_t* name;
    bool found;
  } cases[] = {
      {u"Settings", true},  {u"Setting", false},           {u"Set", false},          {nullptr, true},
      {u"", true},          {u"/Settings", false},          {u"Settings/Setting", true}, {u"Settings[1]", true},
      {u"Settings[@a]", true}, {u"Settings[@a='1']", true}, {u"Settings/@a", true},  {u"Settings x", false},
      {u"Settings ", true}, {u"Settings=1", false},          {u"Settings[", false},    {u"Settings[x]", false},
      {u"Settings[@a='1]", false}, {u"Settings//x", false}, {u"settings", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? Narrow(c.name) : "null");
    // Each row starts from the same place, so an earlier successful find cannot influence the next
    // one.
    x.ResetPos();
    EXPECT_EQ(x.FindFirstElem(c.name), c.found);
  }
  Into(u"Settings");
  EXPECT_TRUE(x.FindFirstElem(u"Setting"));
  EXPECT_EQ(x.GetTagName(), u"Setting");
  // The search begins behind main, which is already on the only Setting, and it does not wrap
  // round to the start.
  EXPECT_FALSE(x.FindNextElem(u"Setting"));
  EXPECT_EQ(x.GetTagName(), u"Setting") << "a failed find leaves main where it was";
  EXPECT_TRUE(x.FindNextElem(u"Set"));
  // The answer is 2 although main already stands on the last child, so counting starts over from
  // the first sibling and not from main.
  EXPECT_EQ(x.GetElemCount(nullptr), 2);
  EXPECT_EQ(x.GetTagName(), u"Set") << "GetElemCount leaves main on the last match";
}

// Data is the decoded text of an element without child elements. X holds Y, so its data is empty
// although it has text. Entities are decoded once: &amp;amp;lt; becomes &amp;lt; and not a bare
// sign. Comments and processing instructions are dropped, C keeps the blanks on both sides of its
// comment, and the blank runs standing alone between markup in D and G vanish. &#x41; in G is the
// letter A.
TEST_F(Fixture, ElementData) {
  x.SetDoc(
      u"<r><A>a&lt;b &amp;amp;lt;</A><X>text<Y/></X><C>x <!--c--> y</C><D><![CDATA[<q>]]> <![CDATA[r]]></D>"
      u"<E/><F></F><G> <?pi?>&#x41;<!DOCTYPE z> </G><H a=\"&quot;1&quot;\" b='2' c=3>h</H></r>");
  Into(u"r");
  struct Case {
    const char16_t* name;
    const char16_t* data;
  } cases[] = {
      {u"A", u"a<b &amp;lt;"}, {u"X", u""}, {u"C", u"x  y"}, {u"D", u"<q>r"},
      {u"E", u""},             {u"F", u""}, {u"G", u"A"},    {u"H", u"h"},  {u"missing", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    EXPECT_EQ(x.GetFirstData(c.name), c.data);
  }
  ASSERT_TRUE(x.FindFirstElem(u"H"));
  // Values lose their quotes and have entities decoded, whether they were written in double
  // quotes, in single quotes or, as for c, in none.
  EXPECT_EQ(x.GetAttrib(u"a"), u"\"1\"");
  EXPECT_EQ(x.GetAttrib(u"b"), u"2");
  EXPECT_EQ(x.GetAttrib(u"c"), u"3");
  EXPECT_EQ(x.GetAttrib(u"A"), u"") << "attribute names are compared exactly";
  EXPECT_EQ(x.GetAttrib(nullptr), u"");
  // Attributes are numbered from 0 in document order. An index outside 0 to 2 gives an empty name
  // instead of an error.
  EXPECT_EQ(x.GetAttribName(0), u"a");
  EXPECT_EQ(x.GetAttribName(2), u"c");
  EXPECT_EQ(x.GetAttribName(3), u"");
  EXPECT_EQ(x.GetAttribName(-1), u"");
  ASSERT_TRUE(x.FindFirstElem(u"X"));
  // Content is the raw markup between the tags, so X yields its text and child here while its data
  // above is empty.
  EXPECT_EQ(x.GetElemContent(), u"text<Y/>");
  ASSERT_TRUE(x.FindFirstElem(u"E"));
  EXPECT_EQ(x.GetElemContent(), u"");
}

TEST_F(Fixture, TagNameStopsAtItsEndSet) {
  x.SetDoc(u"<a;b x='1'><c\tz='2'/></a;b>");
  x.ResetPos();
  ASSERT_TRUE(x.FindFirstElem(u"a;b"));
  // The name returned ends at the semicolon, although the find was given a;b. In the same way the
  // tab behind c ends that name further down.
  EXPECT_EQ(x.GetTagName(), u"a");
  ASSERT_TRUE(x.IntoElem());
  ASSERT_TRUE(x.FindFirstElem(u"c"));
  EXPECT_EQ(x.GetTagName(), u"c");
}

TEST_F(Fixture, SettingsFlowAddsMissingKeyAsLastChild) {
  x.SetDoc(u"<Setting>\r\n  <A>1</A>\r\n</Setting>");
  Into(u"Setting");
  // B is not there yet, so it is added behind the last line break and before the end tag, followed
  // by a line break of its own. The indentation of A is not copied. The number is written as
  // decimal text, and main moves to the new element.
  x.SetFirstData(u"B", 2);
  EXPECT_EQ(x.GetDoc(), u"<Setting>\r\n  <A>1</A>\r\n<B>2</B>\r\n</Setting>");
  EXPECT_EQ(x.GetTagName(), u"B");
  x.SetFirstData(u"X", 0);
  EXPECT_EQ(x.GetDoc(), u"<Setting>\r\n  <A>1</A>\r\n<B>2</B>\r\n<X>0</X>\r\n</Setting>");
  // A key that exists is rewritten where it stands and the order of the children stays the same.
  // The sign < is escaped on writing and comes back unescaped from GetFirstData.
  x.SetFirstData(u"A", u"a<b");
  EXPECT_EQ(x.GetDoc(), u"<Setting>\r\n  <A>a&lt;b</A>\r\n<B>2</B>\r\n<X>0</X>\r\n</Setting>");
  EXPECT_EQ(x.GetFirstData(u"A"), u"a<b");
  // A new element with empty text is written in the short form. The following call with q has to
  // open that short form into a start and an end tag.
  x.SetFirstData(u"E", u"");
  EXPECT_EQ(x.GetFirstData(u"E"), u"");
  EXPECT_NE(x.GetDoc().find(u"<E/>\r\n</Setting>"), std::u16string::npos);
  x.SetFirstData(u"E", u"q");
  EXPECT_NE(x.GetDoc().find(u"<E>q</E>\r\n</Setting>"), std::u16string::npos);
  EXPECT_TRUE(x.IsWellFormed());
}

TEST_F(Fixture, SetNextDataInsertsAfterMainNotAtEnd) {
  x.SetDoc(u"<r><a/><b/><c/></r>");
  Into(u"r");
  ASSERT_TRUE(x.FindFirstElem(u"a"));
  // The name is looked for behind main only. When it is missing, the new element goes directly
  // behind main, unlike SetFirstData, which adds at the end of the parent.
  x.SetNextData(u"n", u"v");
  EXPECT_EQ(x.GetDoc(), u"<r><a/><n>v</n>\r\n<b/><c/></r>");
  EXPECT_EQ(x.GetTagName(), u"n");
  // The new element must be linked between its neighbours as well as written into the text, or
  // this step from n to b would fail.
  EXPECT_TRUE(x.FindNextElem(u"b"));
}

TEST_F(Fixture, SetDataLeavesElementWithChildren) {
  x.SetDoc(u"<r><X>t<Y/></X><E/></r>");
  Into(u"r");
  // X has a child element, and writing data would destroy it, so the call changes nothing and
  // reports nothing.
  x.SetFirstData(u"X", u"new");
  EXPECT_EQ(x.GetDoc(), u"<r><X>t<Y/></X><E/></r>");
  // An existing short element given empty text is opened to a tag pair, whereas a newly added one
  // gets the short form.
  x.SetFirstData(u"E", u"");
  EXPECT_EQ(x.GetDoc(), u"<r><X>t<Y/></X><E></E></r>");
}

TEST_F(Fixture, NamesThatCannotBeWrittenAddNothing) {
  x.SetDoc(u"<r/>");
  Into(u"r");
  // The cast gives the list a single element type, since a bare nullptr beside string literals
  // would not compile here. The names fail for being null or empty, for holding a blank, slash,
  // equals sign or closing bracket, or for starting with a digit.
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"", u"a b", u"a/b", u"1a", u"a=b", u"a>"}) {
    x.SetFirstData(name, u"v");
  }
  EXPECT_EQ(x.GetDoc(), u"<r/>");
}

// Adding a first child must turn each kind of empty parent into a proper pair. The short form
// loses its slash but keeps a blank before it, and an element without an end tag gets one inside
// its own parent r. A line break is put before the child only when the parent is empty: behind
// existing text the child follows directly.
TEST_F(Fixture, EmptyParentsAreOpened) {
  struct Case {
    const char16_t* doc;
    const char16_t* expected;
  } cases[] = {
      {u"<p/>", u"<p>\r\n<n>v</n>\r\n</p>"},
      {u"<p a='1' />", u"<p a='1' >\r\n<n>v</n>\r\n</p>"},
      {u"<p></p>", u"<p>\r\n<n>v</n>\r\n</p>"},
      {u"<p>text</p>", u"<p>text<n>v</n>\r\n</p>"},
      {u"<r><p></r>", u"<r><p>\r\n<n>v</n>\r\n</p></r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.doc));
    x.SetDoc(c.doc);
    x.ResetPos();
    // In the last row p lies inside r, so the top-level find fails and the way leads through r.
    if (!x.FindFirstElem(u"p")) {
      ASSERT_TRUE(x.FindFirstElem(u"r"));
      ASSERT_TRUE(x.IntoElem());
      ASSERT_TRUE(x.FindFirstElem(u"p"));
    }
    ASSERT_TRUE(x.IntoElem());
    x.SetFirstData(u"n", u"v");
    EXPECT_EQ(x.GetDoc(), c.expected);
    EXPECT_EQ(x.GetTagName(), u"n");
    EXPECT_TRUE(x.OutOfElem());
    EXPECT_EQ(x.GetTagName(), u"p");
    // A null name takes the first sibling, which is p. Even the row that keeps its text gives
    // empty data, because an element with a child has none.
    EXPECT_EQ(x.GetFirstData(nullptr), u"") << "p now has a child";
  }
}

// A new attribute goes behind the existing ones in double quotes. An existing one is replaced in
// place and also gets double quotes, whatever it had before. In <a x=1/> the unquoted value is 1/
// with its slash, so k lands behind the slash. Each value must read back as given, which checks
// escaping and decoding against each other.
TEST_F(Fixture, SetAttrib) {
  struct Case {
    const char16_t* doc;
    const char16_t* name;
    const char16_t* value;
    const char16_t* expected;
  } cases[] = {
      {u"<a/>", u"k", u"it's", u"<a k=\"it&apos;s\"/>"},
      {u"<a />", u"k", u"<&>\"", u"<a k=\"&lt;&amp;&gt;&quot;\" />"},
      {u"<a x='1'>t</a>", u"k", u"v", u"<a x='1' k=\"v\">t</a>"},
      {u"<a x='1'>t</a>", u"x", u"2", u"<a x=\"2\">t</a>"},
      {u"<a x=1 y=2/>", u"x", u"3", u"<a x=\"3\" y=2/>"},
      {u"<a x=1/>", u"k", u"v", u"<a x=1/ k=\"v\">"},
      {u"<a\r\n x>t</a>", u"x", u"v", u"<a\r\n x=\"v\">t</a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.doc));
    x.SetDoc(c.doc);
    x.ResetPos();
    ASSERT_TRUE(x.FindFirstElem(u"a"));
    EXPECT_TRUE(x.SetAttrib(c.name, c.value));
    EXPECT_EQ(x.GetDoc(), c.expected);
    EXPECT_EQ(x.GetAttrib(c.name), c.value);
  }
  // The tag name as the end tag matches it runs into what reads as a value
  // here; changing that value would unpair the element.
  x.SetDoc(u"<q<a=\"xx/\"1></q<a=\"xx>");
  x.ResetPos();
  ASSERT_TRUE(x.FindFirstElem(nullptr));
  EXPECT_EQ(x.GetAttrib(u"a"), u"xx/");
  // The refusal must leave the text exactly as it was, which the next line checks.
  EXPECT_FALSE(x.SetAttrib(u"a", u""));
  EXPECT_EQ(x.GetDoc(), u"<q<a=\"xx/\"1></q<a=\"xx>");
  x.SetDoc(u"<a><b/></a><c/>");
  x.ResetPos();
  ASSERT_TRUE(x.FindFirstElem(u"a"));
  // The attribute adds seven characters to the start tag. The stored positions of everything
  // behind it must move along: b from 3 to 10 and c from 11 to 18. The GetSubDoc calls below would
  // return shifted text otherwise.
  EXPECT_TRUE(x.SetAttrib(u"n", 42));
  EXPECT_FALSE(x.SetAttrib(u"bad name", 1));
  EXPECT_FALSE(x.SetAttrib(u"", 1));
  ASSERT_TRUE(x.IntoElem());
  ASSERT_TRUE(x.FindFirstElem(u"b"));
  EXPECT_EQ(x.GetSubDoc(), u"<b/>") << "children moved with the longer start tag";
  x.ResetPos();
  ASSERT_TRUE(x.FindFirstElem(u"c"));
  EXPECT_EQ(x.GetSubDoc(), u"<c/>");
  EXPECT_EQ(x.GetDoc(), u"<a n=\"42\"><b/></a><c/>");
}

TEST_F(Fixture, RemoveElem) {
  x.SetDoc(u"<S>\r\n  <A>1</A>\r\n  <B>2</B>\r\n  <C/>\r\n</S>");
  Into(u"S");
  ASSERT_TRUE(x.FindFirstElem(u"A"));
  // The element goes together with the whitespace behind it up to the next tag, while the
  // whitespace before it stays. B thus takes over the place and indentation of A, and removing C
  // later leaves the line break and two blanks before the end tag.
  EXPECT_TRUE(x.RemoveElem());
  EXPECT_EQ(x.GetDoc(), u"<S>\r\n  <B>2</B>\r\n  <C/>\r\n</S>");
  EXPECT_EQ(x.GetTagName(), u"") << "main is 0 after removing a first child";
  // With main at 0 the next find starts at the first remaining child, so a loop that removes
  // elements can carry on with FindNextElem.
  EXPECT_TRUE(x.FindNextElem(nullptr));
  EXPECT_EQ(x.GetTagName(), u"B");
  ASSERT_TRUE(x.FindNextElem(u"C"));
  EXPECT_TRUE(x.RemoveElem());
  EXPECT_EQ(x.GetTagName(), u"B") << "main is the previous sibling";
  EXPECT_EQ(x.GetDoc(), u"<S>\r\n  <B>2</B>\r\n  </S>");
  EXPECT_TRUE(x.IsWellFormed());
}

TEST_F(Fixture, ChildCountThenIntoLandsOnLastChild) {
  x.SetDoc(u"<r><a><b/><c/><d/></a></r>");
  Into(u"r");
  EXPECT_EQ(x.GetChildElemCount(), 3) << "main 0 moves to the first element under the parent";
  EXPECT_EQ(x.GetTagName(), u"a");
  // Counting walks the children and leaves the child position on the last one. Stepping in
  // therefore lands on d, and a FindNextElem finds nothing more. Code that counts before iterating
  // must start with FindFirstElem.
  ASSERT_TRUE(x.IntoElem());
  EXPECT_EQ(x.GetTagName(), u"d");
  EXPECT_FALSE(x.FindNextElem(nullptr));
  ASSERT_TRUE(x.OutOfElem());
  EXPECT_EQ(x.GetTagName(), u"a");
  ASSERT_TRUE(x.OutOfElem());
  EXPECT_EQ(x.GetTagName(), u"r");
  EXPECT_FALSE(x.OutOfElem());
}

TEST_F(Fixture, WriteDeclareThenBuild) {
  x.SetDoc(u"<old/>");
  // The declaration replaces the whole document, so old is gone and there is no root element until
  // one is added.
  x.WriteDeclare();
  EXPECT_EQ(x.GetDoc(), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  EXPECT_FALSE(x.IsWellFormed());
  EXPECT_TRUE(x.AddSubDoc(u"<Setting/>"));
  EXPECT_TRUE(x.IsWellFormed());
  EXPECT_EQ(x.GetDoc(), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Setting/>\r\n");
  x.ResetPos();
  x.SetNextData(u"Second", u"");
  EXPECT_FALSE(x.IsWellFormed()) << "a second top-level element";
}

TEST_F(Fixture, AddAndInsertSubDoc) {
  x.SetDoc(u"<r>\r\n<a/>\r\n</r>");
  Into(u"r");
  ASSERT_TRUE(x.FindFirstElem(u"a"));
  // The declaration and the blanks around the element are left out. Only the element itself goes
  // in, followed by one line break.
  EXPECT_TRUE(x.AddSubDoc(u"<?xml version='1.0'?>\r\n<b><c/></b>\r\n"));
  EXPECT_EQ(x.GetTagName(), u"b");
  EXPECT_EQ(x.GetDoc(), u"<r>\r\n<a/>\r\n<b><c/></b>\r\n</r>");
  // False does not mean that nothing happened. The loose text is dropped, both elements are added,
  // and main stands on the first of them.
  EXPECT_FALSE(x.AddSubDoc(u"x<d/><e/>y"));
  EXPECT_EQ(x.GetTagName(), u"d");
  EXPECT_EQ(x.GetDoc(), u"<r>\r\n<a/>\r\n<b><c/></b>\r\n<d/><e/>\r\n</r>");
  EXPECT_FALSE(x.InsertSubDoc(u"<f>"));
  EXPECT_EQ(x.GetDoc(), u"<r>\r\n<a/>\r\n<b><c/></b>\r\n<f><d/><e/>\r\n</r>") << "a faulty sub-document goes in verbatim";
  // Without a main element the insertion goes before the first child, ahead of a.
  x.ResetMainPos();
  EXPECT_TRUE(x.InsertSubDoc(u"<g/>"));
  EXPECT_EQ(x.GetDoc(), u"<r>\r\n<g/>\r\n<a/>\r\n<b><c/></b>\r\n<f><d/><e/>\r\n</r>");
  EXPECT_FALSE(x.AddSubDoc(u""));
  EXPECT_FALSE(x.AddSubDoc(nullptr));
  // The six are g, a, b, f, d and e. The unended f does not take d and e as its children.
  EXPECT_EQ(x.GetElemCount(nullptr), 6);
}

TEST_F(Fixture, SetElemContent) {
  x.SetDoc(u"<r><a>old<b/></a><z/></r>");
  Into(u"r");
  ASSERT_TRUE(x.FindFirstElem(u"a"));
  EXPECT_TRUE(x.SetElemContent(u"<c>1</c><d/>"));
  EXPECT_EQ(x.GetDoc(), u"<r><a><c>1</c><d/></a><z/></r>");
  EXPECT_EQ(x.GetTagName(), u"a");
  EXPECT_EQ(x.GetChildElemCount(), 2);
  ASSERT_TRUE(x.IntoElem());
  EXPECT_EQ(x.GetTagName(), u"d");
  EXPECT_EQ(x.GetFirstData(u"c"), u"1");
  ASSERT_TRUE(x.OutOfElem());
  // Offsets in the error count from the start of the new content: the end tag is at 3 there, but
  // at 9 in the whole document.
  EXPECT_FALSE(x.SetElemContent(u"<e></f>"));
  EXPECT_EQ(x.GetError(), u"lone end tag 'f' at offset 3");
  EXPECT_EQ(x.GetDoc(), u"<r><a><e></f></a><z/></r>") << "the content is replaced either way";
  ASSERT_TRUE(x.FindNextElem(u"z"));
  EXPECT_FALSE(x.SetElemContent(u"<e>"));
  x.ResetMainPos();
  EXPECT_FALSE(x.SetElemContent(u"<q/>")) << "no main element";
  EXPECT_EQ(x.GetError(), u"start tag 'e' at offset 0 expecting end tag at offset 3") << "the log is kept";
  ASSERT_TRUE(x.FindNextElem(u"z"));
  // Content goes in as markup and is not escaped, unlike data set through SetFirstData. Success
  // empties the error text, even though the faulty content of a is still in the document.
  EXPECT_TRUE(x.SetElemContent(u"a&lt;"));
  EXPECT_EQ(x.GetDoc(), u"<r><a><e></f></a><z>a&lt;</z></r>");
  EXPECT_EQ(x.GetError(), u"");
}

TEST_F(Fixture, GetSubDocTakesTrailingWhitespaceUpToMarkup) {
  x.SetDoc(u"<r><a>1</a>  \r\n<b/> x</r>");
  Into(u"r");
  ASSERT_TRUE(x.FindFirstElem(u"a"));
  // Whitespace behind the element belongs to it only when markup follows. Behind b there is text
  // after the blank, so nothing is added.
  EXPECT_EQ(x.GetSubDoc(), u"<a>1</a>  \r\n");
  ASSERT_TRUE(x.FindNextElem(u"b"));
  EXPECT_EQ(x.GetSubDoc(), u"<b/>");
}

TEST_F(Fixture, ParseFaultsAndTheirWording) {
  // Offsets count from 0 and mostly name the opening bracket of the faulty tag. The end offset of
  // an unended element is different: in the first row </a> begins at 6, and 7 is reported. Loose
  // text, an unknown entity and a bare > are tolerated, and an empty document is not well formed
  // yet gives no message.
  struct Case {
    const char16_t* doc;
    bool wellFormed;
    const char16_t* error;
  } cases[] = {
      {u"<a><b></a>", false, u"start tag 'b' at offset 3 expecting end tag at offset 7"},
      {u"<a></b>", false, u"lone end tag 'b' at offset 3"},
      {u"abc<r/>", true, u""},
      {u"<r/><s/>", false, u"root element has sibling"},
      {u"", false, u""},
      {u"just text", false, u"no root element"},
      {u"<1a/>", false, u"tag syntax error at offset 0 expecting tag name / ! or ?"},
      {u"<r><!x></r>", false, u"tag syntax error at offset 3 expecting 'DOCTYPE' [ or -"},
      {u"<r><!-x></r>", false, u"tag syntax error at offset 3 expecting - to begin comment"},
      {u"<r><![x></r>", false, u"tag syntax error at offset 3 expecting 'CDATA'"},
      {u"<!DOCTYPE r [<!x>]><r/>", false, u"tag syntax error at offset 13 expecting markup declaration"},
      {u"<!DOCTYPE r [<!ELEMENT r (#PCDATA)><!-- > --><!ATTLIST r a CDATA '>'>]><r/>", true, u""},
      {u"<r><a", false, u"unterminated tag at offset 3"},
      {u"<r/><!-- x", false, u"unterminated tag at offset 4"},
      {u"<r x='>", false, u"unterminated tag at offset 0"},
      {u"<?xml version='1.0'?><!-- c --><r>&bad; > </r>", true, u""},
      {u"<a x=\"1>2\"/>", true, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.doc));
    EXPECT_EQ(x.SetDoc(c.doc), c.wellFormed);
    EXPECT_EQ(x.IsWellFormed(), c.wellFormed);
    EXPECT_EQ(Narrow(x.GetError()), Narrow(c.error));
  }
  x.SetDoc(u"<a x=\"1>2\"/>");
  x.ResetPos();
  ASSERT_TRUE(x.FindFirstElem(u"a"));
  EXPECT_EQ(x.GetAttrib(u"x"), u"1>2");
  x.SetDoc(u"<a x=1/><b/></a>");
  x.ResetPos();
  ASSERT_TRUE(x.FindFirstElem(u"a"));
  // An unquoted value runs up to the closing bracket and swallows the slash, so the tag does not
  // end itself.
  EXPECT_EQ(x.GetAttrib(u"x"), u"1/");
  EXPECT_TRUE(x.IsWellFormed()) << "<a x=1/> stays open and holds <b/>";
  EXPECT_EQ(x.GetChildElemCount(), 1);
}

TEST_F(Fixture, UnendedElementKeepsOnlyItsStartTag) {
  x.SetDoc(u"<a><b>t</a>");
  x.ResetPos();
  ASSERT_TRUE(x.FindFirstElem(u"a"));
  EXPECT_EQ(x.GetFirstData(nullptr), u"") << "<a> has a child element";
  EXPECT_EQ(x.GetElemContent(), u"<b>t");
  ASSERT_TRUE(x.IntoElem());
  ASSERT_TRUE(x.FindFirstElem(u"b"));
  // Where an unended element stops is unknown, so it shrinks to its start tag. The text t counts
  // as content of a and not of b.
  EXPECT_EQ(x.GetSubDoc(), u"<b>");
  EXPECT_EQ(x.GetElemContent(), u"");
}

}  // namespace
