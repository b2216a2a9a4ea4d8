/*
 * Checks the INF reader by parsing small texts built in memory and comparing the sections, keys,
 * values and line numbers that come out. ParseText hands a string's bytes to InfFile::Parse and
 * Values builds the expected lists, while the table tests run their rows through one shared loop.
 * Failures are judged by InfError, whose line is 0 when no single line is to blame. Only the last
 * test goes through InfFile::Load and the disk. Lines are counted from 1 over the whole text, so
 * anything put before a row's body shifts the number it expects.
 */
#include "platform/setupapi/inf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/wtext.h"
#include "platform/testsupport/testsupport.h"

namespace {
using zel::InfError;
using zel::InfFile;
using namespace std::string_literals;

constexpr char kVersion[] = "[Version]\nSignature=\"$Windows NT$\"\n";

// The length comes from size() and not from a terminator, so texts with NUL bytes or an odd byte
// count reach the parser whole.
std::optional<InfFile> ParseText(const std::string& text, InfError& error) {
  return InfFile::Parse(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()), error);
}

std::vector<std::u16string> Values(std::initializer_list<const char16_t*> v) { return {v.begin(), v.end()}; }

// Blanks around a value are trimmed but kept inside quotes, and a doubled quote inside quotes
// stands for one. A key with nothing after the equals sign has no values, while "a,," has three,
// two of them empty.
TEST(InfReader, LinesKeysAndValues) {
  struct Case {
    const char* body;  // the lines of section [S]
    const char16_t* key;
    // Substituted text is not split again: Name holds a comma and quotes, yet "%Name% Camera"
    // stays one value. A doubled percent sign gives one, so %%Name%% yields the literal %Name%,
    // and an unknown name is left as written.
    std::vector<std::u16string> values;
  } cases[] = {
      {"a = 1, 2 ,3", u"a", Values({u"1", u"2", u"3"})},
      {"A=x ; a comment, with commas", u"a", Values({u"x"})},
      {"q = \"a, b ; c\", \"say \"\"hi\"\"\"", u"q", Values({u"a, b ; c", u"say \"hi\""})},
      {"q = \"  kept  \"  ,  inner  blanks  ", u"q", Values({u"  kept  ", u"inner  blanks"})},
      {"c = one, \\\n  two, \\\r\n three", u"c", Values({u"one", u"two", u"three"})},
      {"e =", u"e", Values({})},
      {"e = a,,", u"e", Values({u"a", u"", u""})},
      {"\"quoted key\" = v", u"quoted key", Values({u"v"})},
      {"p = %Name% Camera, 100%%, %unknown%, %%Name%%", u"p",
       Values({u"Zel, \"Inc\" Camera", u"100%", u"%unknown%", u"%Name%"})},
      {"%name% = key substituted", u"Zel, \"Inc\"", Values({u"key substituted"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string text = kVersion;
    text += "[S]\n";
    text += c.body;
    // [Strings] follows the line that uses it, so names must resolve wherever that section stands.
    text += "\n[Strings]\nName = \"Zel, \"\"Inc\"\"\"\n";
    InfError error;
    const auto inf = ParseText(text, error);
    // ASSERT ends the whole test at the first bad row, which also guards the uses of inf and line
    // below.
    ASSERT_TRUE(inf.has_value()) << zel::Utf16ToUtf8(error.Describe());
    const zel::InfLine* line = inf->FindLine(u"s", c.key);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->values, c.values);
    EXPECT_EQ(line->number, 4);
  }
}

TEST(InfReader, SectionsVersionAndLookups) {
  const std::string text =
      "; leading comment\r\n"
      "[version]\r\n"
      "signature = \"$CHICAGO$\"\r\n"
      "Class=Image\r\n"
      "ClassGuid={6bdd1fc6-810f-11d0-bec7-08002be2092f}\r\n"
      "Provider=%Mfg%\r\n"
      "DriverVer=01/02/2003,1.0.0.1\r\n"
      "[ Files ]\r\n"
      "zel.dll\r\n"
      "[FILES]\r\n"
      "zel.ax, src.ax\r\n"
      "[Strings]\r\n"
      "Mfg=\"Zel\"\r\n";
  InfError error;
  const auto inf = ParseText(text, error);
  ASSERT_TRUE(inf.has_value()) << zel::Utf16ToUtf8(error.Describe());
  EXPECT_EQ(inf->Signature(), u"$CHICAGO$");
  EXPECT_EQ(inf->Class(), u"Image");
  EXPECT_EQ(inf->ClassGuid(), u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(inf->Provider(), u"Zel");
  EXPECT_EQ(inf->DriverVer(), u"01/02/2003");
  EXPECT_EQ(inf->Values(u"VERSION", u"driverver"), Values({u"01/02/2003", u"1.0.0.1"}));
  // A section written twice is one; names ignore case.
  const zel::InfSection* files = inf->FindSection(u"files");
  ASSERT_NE(files, nullptr);
  // The merged section keeps the spelling of its first header, without the blanks inside the
  // brackets.
  EXPECT_EQ(files->name, u"Files");
  ASSERT_EQ(files->lines.size(), 2u);
  EXPECT_FALSE(files->lines[0].hasKey);
  EXPECT_EQ(files->lines[0].values, Values({u"zel.dll"}));
  EXPECT_EQ(files->lines[1].values, Values({u"zel.ax", u"src.ax"}));
  // Numbers run over the whole file, comments and headers included, and do not restart in a
  // section.
  EXPECT_EQ(files->lines[1].number, 11);
  // Missing things answer empty.
  EXPECT_EQ(inf->FindSection(u"Nope"), nullptr);
  EXPECT_EQ(inf->FindLine(u"Nope", u"x"), nullptr);
  EXPECT_EQ(inf->Value(u"Version", u"Nope"), u"");
  // zel.dll is a value on a line without a key, so looking it up as a key finds nothing.
  EXPECT_TRUE(inf->Values(u"Files", u"zel.dll").empty());
  // %mfg% finds Mfg whatever its case, %% gives one percent sign, and %x stays as it is because
  // nothing closes it.
  EXPECT_EQ(inf->Substitute(u"%mfg%-%%-%x"), u"Zel-%-%x");
}

TEST(InfReader, EncodingsAndByteOrderMarks) {
  const std::u16string text = u"[Version]\r\nSignature=$Windows NT$\r\n[S]\r\nname=\u4e2d\u6587\r\n";
  std::vector<BYTE> utf16{0xFF, 0xFE};
  // Low byte first, as the mark FF FE announces: U+4E2D becomes 2D 4E.
  for (char16_t c : text) {
    utf16.push_back(static_cast<BYTE>(c & 0xFF));
    utf16.push_back(static_cast<BYTE>(c >> 8));
  }
  const std::string utf8 = zel::Utf16ToUtf8(text);
  std::vector<BYTE> utf8Bom{0xEF, 0xBB, 0xBF};
  utf8Bom.insert(utf8Bom.end(), utf8.begin(), utf8.end());
  std::vector<BYTE> plain(utf8.begin(), utf8.end());
  for (const std::vector<BYTE>* bytes : {&utf16, &utf8Bom, &plain}) {
    InfError error;
    const auto inf = InfFile::Parse(*bytes, error);
    ASSERT_TRUE(inf.has_value()) << zel::Utf16ToUtf8(error.Describe());
    EXPECT_EQ(inf->Value(u"S", u"name"), u"\u4e2d\u6587");
  }
}

TEST(InfReader, ErrorsCarryTheLineAndAPlainText) {
  struct Case {
    // A std::string and not a char pointer, because some rows hold NUL bytes; the s suffix on
    // those literals keeps what follows the NUL.
    std::string text;
    int line;
    const char16_t* message;
  } cases[] = {
      {"[Version]\nSignature=$Windows NT$\n[S]\na = \"open\n", 4, u"a quoted string is not closed"},
      {"[Version]\nSignature=$Windows NT$\n[S\n", 3, u"the section name has no closing ']'"},
      {"[Version]\nSignature=$Windows NT$\n[  ]\n", 3, u"the section name is empty"},
      {"orphan = 1\n[Version]\nSignature=$Windows NT$\n", 1, u"the line is outside any section"},
      {"[Version]\nSignature=$Windows NT$\n[S]\na = b \\\n", 4, u"the file ends after a line continuation"},
      {"[Version]\nSignature=$Windows NT$\n[S]\n\na=\0b\n"s, 5, u"the line holds a NUL character"},
      {"[Version]\nSignature=$Windows NT$\n[S]\na=" + std::string(5000, 'x') + "\n", 4,
       u"the line is longer than 4096 characters"},
      {"[Version]\nSignature=$Windows NT$\n[S]\na=" + std::string(3000, 'x') + "\\\n" + std::string(3000, 'y') + "\n", 4,
       u"the line is longer than 4096 characters"},
      {"[S]\na=1\n", 0, u"the [Version] section is missing"},
      {"[S]\n[Version]\nClass=Image\n", 2, u"[Version] has no Signature"},
      {"[Version]\n\nSignature=\"$Windows 95$\"\n", 3,
       u"the Signature \"$Windows 95$\" is not \"$Windows NT$\" or \"$Chicago$\""},
      {"\xFE\xFF\0["s, 0, u"UTF-16 big-endian text is not supported"},
      {"\xFF\xFE[\0V"s, 0, u"the UTF-16 text ends in the middle of a character"},
      {"[Version]\nSignature=$Windows NT$\n", 0, nullptr},  // the control: this one parses
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    InfError error;
    const auto inf = ParseText(c.text, error);
    if (!c.message) {
      EXPECT_TRUE(inf.has_value());
      continue;
    }
    ASSERT_FALSE(inf.has_value());
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.text, c.message);
  }
  InfError error{12, u"x"};
  EXPECT_EQ(error.Describe(), u"line 12: x");
}

TEST(InfReader, HostileSizesAreRefused) {
  // Over the file cap.
  std::string big = kVersion;
  // One byte past the cap, padded with blank lines so that nothing but the size is wrong.
  big.resize(zel::kMaxInfBytes + 1, '\n');
  InfError error;
  EXPECT_FALSE(ParseText(big, error).has_value());
  EXPECT_EQ(error.text, u"the file is larger than 4 MiB");

  // Substitution that would multiply the text is stopped.
  std::string bomb = kVersion;
  bomb += "[Strings]\nx=\"" + std::string(4000, 'x') + "\"\n[S]\n";
  std::string tokens = "a=";
  // 1300 tokens of 3 characters and "a=" make 3902, which passes the limit of 4096 for a line.
  // Expanded, that one line would hold 1300 times 4000, or 5200000 characters.
  for (int i = 0; i < 1300; ++i) tokens += "%x%";
  tokens += "\n";
  while (bomb.size() + tokens.size() < zel::kMaxInfBytes) bomb += tokens;
  // The loop above stops short of the file cap, so the size check cannot be what refuses this
  // text.
  EXPECT_FALSE(ParseText(bomb, error).has_value());
  EXPECT_EQ(error.text, u"string substitution makes the file too large");

  // Many tiny lines, each cheap to read but not to keep.
  std::string lines = kVersion;
  lines += "[S]\n";
  // The <= writes one line more than the cap. At two bytes each the lines take about 200 KB, so
  // the byte cap is not what stops them.
  for (std::size_t i = 0; i <= zel::kMaxInfEntries; ++i) lines += "a\n";
  EXPECT_FALSE(ParseText(lines, error).has_value());
  EXPECT_EQ(error.text, u"the file has more than 100000 entries");
}

TEST(InfReader, LoadReportsAFileThatCannotBeRead) {
  zel::test::TempFolder temp;
  InfError error;
  EXPECT_FALSE(InfFile::Load(temp.path() / "missing.inf", error).has_value());
  // No line is at fault when the file cannot be read, so the line is 0, but the text must still
  // say something.
  EXPECT_EQ(error.line, 0);
  EXPECT_FALSE(error.text.empty());
  zel::test::WriteFile(temp.path() / "ok.inf", std::string(kVersion) + "[S]\nk=v\n");
  const auto inf = InfFile::Load(temp.path() / "ok.inf", error);
  ASSERT_TRUE(inf.has_value());
  EXPECT_EQ(inf->Value(u"S", u"K"), u"v");
}

}  // namespace
