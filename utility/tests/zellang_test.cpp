/*
 * Runs CZelLang over language files written to a temporary folder, then over the package's own
 * files. SetLanguagePath scans a folder into a list, SetLanguageID or SetLanguageStr loads one
 * listed file, and GetLangString, GetLangAttrib and SetDialogStrings read the loaded document.
 * CZelLang is a singleton, so its list and document would outlive a test; the fixtures therefore
 * release it in TearDown.
 */
#include "utility/zellang.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using zel::MemoryDialog;

// The look-up tests lean on these oddities: ID_1002 is empty, Nested holds an element instead of
// text, ID_313 has no Title, id_316 differs from ID_316 only by case, and Loose lies directly
// under the root. MainMenu must stay the first section and AppTitle its first key, because null
// names resolve to them.
constexpr char kEnglish[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Language ID="0409">
  <MainMenu><AppTitle>Camera</AppTitle><ID_32794>Settings</ID_32794><Nested><b>x</b></Nested></MainMenu>
  <ID_310 Title="Options &amp; more"><ID_1001>Brightness</ID_1001><ID_1002></ID_1002><ID_1003>Inner</ID_1003></ID_310>
  <ID_313><ID_1050>Frame</ID_1050></ID_313>
  <id_316 Title="lower case"/>
  <Loose>not in a section</Loose>
</Language>
)";

// Stored in the gb2312 code page, as the package's Chinese file is.
std::string ChineseGb2312() {
  std::string bytes;
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Language ID=\"0x0804\">"
      u"<MainMenu><AppTitle>\u6444\u50cf\u5934</AppTitle></MainMenu>"
      u"<ID_310 Title=\"\u57fa\u672c\u8bbe\u7f6e\"><ID_1001>\u4eae\u5ea6</ID_1001></ID_310></Language>";
  // Code page 936 matches the encoding named in the declaration. EXPECT is used because ASSERT
  // cannot return from a function that has a result.
  EXPECT_TRUE(zel::WideToMultiByte(936, text, bytes));
  return bytes;
}

// Gives each test a fresh folder with two good files, but leaves the scan to the test, which can
// thus add or spoil files before calling SetLanguagePath.
class LanguageFolder : public testing::Test {
 protected:
  void SetUp() override {
    Write("English.xml", kEnglish);
    Write("Chinese.xml", ChineseGb2312());
    lang = CZelLang::GetInstance();
    ASSERT_NE(lang, nullptr);
  }
  void TearDown() override { CZelLang::Release(); }

  void Write(const std::string& name, const std::string& bytes) { zel::test::WriteFile(dir.path() / name, bytes); }
  std::u16string Folder(bool trailing = true) const {
    return zel::PathToWide(dir.path()) + (trailing ? u"/" : u"");
  }
  std::u16string Title() { return lang->GetLangString(u"MainMenu", u"AppTitle"); }

  zel::test::TempFolder dir;
  // Not owned here: after CZelLang::Release a test must fetch the instance again before it uses
  // Title().
  CZelLang* lang = nullptr;
};

TEST_F(LanguageFolder, ChoosesByIdentifierThenByPrimaryLanguage) {
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  struct Case {
    int id;
    int result;
    std::u16string title;
  };
  // The low ten bits of an identifier are its primary language: 0x1004 and 0x0404 both give 0x004,
  // as 0x0804 does, and 0x0809 gives 0x009, as 0x0409 does. The order matters too: 0x0411 must
  // drop the document loaded just before it, and 1033 (0x0409 in decimal) must load again after
  // that failure.
  const Case cases[] = {
      {0x0804, 1, u"\u6444\u50cf\u5934"},  // gb2312 bytes decoded
      {0x0409, 1, u"Camera"},
      {0x1004, 1, u"\u6444\u50cf\u5934"},  // Chinese (Singapore): same primary language
      {0x0404, 1, u"\u6444\u50cf\u5934"},
      {0x0809, 1, u"Camera"},
      {0x0411, 0, u""},  // no Japanese file: nothing loaded, look-ups empty
      {1033, 1, u"Camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(lang->SetLanguageID(c.id), c.result);
    EXPECT_EQ(lang->IsLoaded(), c.result == 1);
    EXPECT_EQ(Title(), c.title);
  }
}

TEST_F(LanguageFolder, ScanListsOnlyUsableFiles) {
  Write("Broken.xml", "<Language ID=\"0407\"><MainMenu></Language>");
  Write("TwoRoots.xml", "<Language ID=\"0407\"/><Language ID=\"0407\"/>");
  Write("Empty.xml", "");
  Write("NoId.xml", "<Language><MainMenu/></Language>");
  // A well-formed document, yet absent from the expected list: the extension is matched by case.
  Write("German.XML", "<Language ID=\"0407\"/>");
  Write("notes.txt", "<Language ID=\"0407\"/>");
  fs::create_directory(dir.path() / "Folder.xml");
  fs::create_symlink(dir.path() / "gone", dir.path() / "Dangling.xml");
  ASSERT_EQ(::mkfifo((dir.path() / "Pipe.xml").c_str(), 0600), 0);  // opening it would block
  {
    // A huge file: sparse, so it costs no disk.
    std::ofstream((dir.path() / "Huge.xml").string()) << "<Language ID=\"0407\">";
    // The temporary stream above is closed at the end of its statement, so its text is on file
    // before the size is raised to 64 MiB.
    fs::resize_file(dir.path() / "Huge.xml", 64 << 20);
  }

  // Both spellings of the folder must give the same stored path, with the slash. The second round
  // also shows that a scan replaces the list: appending would give six entries.
  for (bool trailing : {true, false}) {
    ASSERT_EQ(lang->SetLanguagePath(Folder(trailing).c_str()), 1);
    EXPECT_EQ(lang->LanguageFolder(), Folder(true));
    std::vector<std::pair<std::u16string, int>> listed;
    for (const auto& e : lang->Languages()) listed.emplace_back(e.title, e.langId);
    // A title is the file name without its extension. Comparing vectors makes the order part of
    // the check, and a root without an ID is listed with identifier 0, not dropped.
    const std::vector<std::pair<std::u16string, int>> expected = {
        {u"Chinese", 0x0804}, {u"English", 0x0409}, {u"NoId", 0}};
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(lang->IsLoaded());  // set by a successful scan, before any choice
  }
  EXPECT_EQ(lang->SetLanguageID(0x0407), 0);
}

TEST_F(LanguageFolder, UnreadableFileIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  Write("Secret.xml", "<Language ID=\"0407\"/>");
  fs::permissions(dir.path() / "Secret.xml", fs::perms::none);
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  EXPECT_EQ(lang->Languages().size(), 2u);
}

TEST_F(LanguageFolder, FolderWithoutLanguagesLeavesEverythingEmpty) {
  zel::test::TempFolder empty;
  for (const std::u16string& folder : {zel::PathToWide(empty.path()), zel::PathToWide(dir.path() / "missing")}) {
    EXPECT_EQ(lang->SetLanguagePath(folder.c_str()), 0);
    EXPECT_FALSE(lang->IsLoaded());
    EXPECT_EQ(lang->SetLanguageID(0x0409), 0);
    EXPECT_EQ(Title(), u"");
    // With no document loaded, the dialog must keep its resource texts and not be blanked by the
    // empty look-ups.
    MemoryDialog dialog(u"Config", {{1001, u"resource"}});
    lang->SetDialogStrings(&dialog, 310);
    EXPECT_EQ(dialog.WindowText(), u"Config");
    EXPECT_EQ(dialog.ChildText(0), u"resource");
  }
}

TEST_F(LanguageFolder, LookUpsBySectionAndKey) {
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  ASSERT_EQ(lang->SetLanguageID(0x0409), 1);
  // A number n stands for the name ID_n, so (310, 1001) and the spelled-out pair below reach the
  // same element.
  EXPECT_EQ(lang->GetLangString(u"MainMenu", 32794), u"Settings");
  EXPECT_EQ(lang->GetLangString(310, 1001), u"Brightness");
  EXPECT_EQ(lang->GetLangString(u"ID_310", u"ID_1001"), u"Brightness");
  EXPECT_EQ(lang->GetLangAttrib(310, u"Title"), u"Options & more");
  struct Miss {
    const char16_t* section;
    const char16_t* key;
  };
  const Miss misses[] = {
      {u"MainMenu", u"Nested"},     // a key with child elements
      {u"MainMenu", u"appTitle"},   // names are case-sensitive
      {u"mainmenu", u"AppTitle"},
      {u"MainMenu", u"Missing"},
      {u"Missing", u"AppTitle"},
      {u"Missing", u"Loose"},       // a key outside any section is not found
      {u"ID_310", u"ID_1002"},      // empty text
      {u"", u"Loose"},              // the first section has no such key
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(zel::Utf16ToUtf8(m.section ? m.section : u"(null)") + "/" +
                 zel::Utf16ToUtf8(m.key ? m.key : u"(null)"));
    EXPECT_EQ(lang->GetLangString(m.section, m.key), u"");
  }
  // Three ways to an empty answer: the section exists without the attribute, differs by case, or
  // does not exist.
  EXPECT_EQ(lang->GetLangAttrib(313, u"Title"), u"");
  EXPECT_EQ(lang->GetLangAttrib(316, u"Title"), u"");  // only id_316 exists
  EXPECT_EQ(lang->GetLangAttrib(999, u"Title"), u"");
}

// A null or empty name matches the first element, as the document's own
// element search has it.
TEST_F(LanguageFolder, NullOrEmptyNamesTakeTheFirstSectionOrKey) {
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  ASSERT_EQ(lang->SetLanguageID(0x0409), 1);
  struct Case {
    const char16_t* section;
    const char16_t* key;
    std::u16string expected;
  };
  // Section and key follow the rule independently. {nullptr, ID_32794} takes MainMenu and then
  // searches by name; {ID_310, nullptr} finds the section by name and takes its first key,
  // ID_1001.
  const Case cases[] = {
      {nullptr, u"ID_32794", u"Settings"}, {u"", u"ID_32794", u"Settings"},  // MainMenu comes first
      {u"ID_310", nullptr, u"Brightness"}, {u"ID_310", u"", u"Brightness"},
      {u"MainMenu", nullptr, u"Camera"},   {nullptr, nullptr, u"Camera"},     {u"", u"", u"Camera"},
      {u"ID_313", u"", u"Frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.section ? c.section : u"(null)") + "/" +
                 zel::Utf16ToUtf8(c.key ? c.key : u"(null)"));
    EXPECT_EQ(lang->GetLangString(c.section, c.key), c.expected);
  }
  // Attributes do not follow the rule: ID_310 has a Title, but an empty attribute name does not
  // select it.
  EXPECT_EQ(lang->GetLangAttrib(310, nullptr), u"");
  EXPECT_EQ(lang->GetLangAttrib(310, u""), u"");
}

// The identifier is read up to its first character that is not a hexadecimal
// digit: blanks and signs end it like any other.
TEST(LanguageId, ReadAsHexadecimalUpToTheFirstOtherCharacter) {
  struct Case {
    const char* id;
    int expected;
  };
  // A 0x prefix is skipped only at the start, and "4 09" stops at the blank with 4. Length alone
  // is no overflow: the fourteen digits of "00000000000409" still give 0x0409, while ten f's
  // exceed an int and are held at 0x7fffffff.
  const Case cases[] = {
      {"0409", 0x0409},    {"0x0804", 0x0804}, {"0X1004", 0x1004}, {"040c", 0x040c},   {"040C", 0x040c},
      {"409x", 0x0409},    {"4 09", 4},        {" 409", 0},        {"\t409", 0},       {"+409", 0},
      {"-409", 0},         {"0x", 0},          {"0xg", 0},         {"x409", 0},        {"", 0},
      {"zz", 0},           {"00000000000409", 0x0409},             {"7fffffff", 0x7fffffff},
      {"ffffffffff", 0x7fffffff},  // held at the top of the range, not wrapped
  };
  zel::test::TempFolder dir;
  CZelLang* lang = CZelLang::GetInstance();
  ASSERT_NE(lang, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The same file is rewritten for each case, so every scan must read it anew. An unreadable
    // identifier gives 0 but does not keep the file off the list.
    zel::test::WriteFile(dir.path() / "Lang.xml", std::string("<Language ID=\"") + c.id + "\"/>");
    ASSERT_EQ(lang->SetLanguagePath(zel::PathToWide(dir.path()).c_str()), 1);
    ASSERT_EQ(lang->Languages().size(), 1u);
    EXPECT_EQ(lang->Languages()[0].langId, c.expected);
  }
  CZelLang::Release();
}

TEST_F(LanguageFolder, RootWithAnotherNameHoldsItsSectionsAtTheTop) {
  zel::test::TempFolder other;
  // A root called Language is passed over and its children are the sections; this root is itself
  // the section, with AppTitle as its key.
  zel::test::WriteFile(other.path() / "Plain.xml", "<Texts ID=\"409\"><AppTitle>Top</AppTitle></Texts>");
  ASSERT_EQ(lang->SetLanguagePath(zel::PathToWide(other.path()).c_str()), 1);
  ASSERT_EQ(lang->SetLanguageStr(u"Plain"), 1);
  EXPECT_EQ(lang->GetLangString(u"Texts", u"AppTitle"), u"Top");
  EXPECT_EQ(lang->GetLangString(u"MainMenu", u"AppTitle"), u"");
  EXPECT_EQ(lang->GetLangString(nullptr, u"AppTitle"), u"Top");  // the root is the first top-level element
}

TEST_F(LanguageFolder, ChoosesByTitleExactly) {
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  EXPECT_EQ(lang->SetLanguageStr(u"Chinese"), 1);
  EXPECT_EQ(Title(), u"\u6444\u50cf\u5934");
  // A failed choice also unloads: the Chinese document from the step before must be gone.
  EXPECT_EQ(lang->SetLanguageStr(u"english"), 0);
  EXPECT_FALSE(lang->IsLoaded());
  EXPECT_EQ(Title(), u"");
  EXPECT_EQ(lang->SetLanguageStr(u"English"), 1);
  EXPECT_EQ(Title(), u"Camera");
}

TEST_F(LanguageFolder, FileSpoiledAfterTheScanGivesWayToTheNextOne) {
  Write("Chinese2.xml", "<Language ID=\"1004\"><MainMenu><AppTitle>second</AppTitle></MainMenu></Language>");
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  // The list still holds this file under 0x0804, but its root is no longer closed, so loading
  // fails. Chinese2 has 0x1004, which shares the primary language 0x004.
  Write("Chinese.xml", "<Language ID=\"0804\">");
  // The exact pass finds nothing loadable; the language pass takes Chinese2.
  EXPECT_EQ(lang->SetLanguageID(0x0804), 1);
  EXPECT_EQ(Title(), u"second");
}

TEST_F(LanguageFolder, RescanKeepsTheLoadedDocument) {
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  ASSERT_EQ(lang->SetLanguageID(0x0409), 1);
  zel::test::TempFolder other;
  zel::test::WriteFile(other.path() / "French.xml", "<Language ID=\"040c\"/>");
  EXPECT_EQ(lang->SetLanguagePath(zel::PathToWide(other.path()).c_str()), 1);
  ASSERT_EQ(lang->Languages().size(), 1u);
  EXPECT_EQ(lang->Languages()[0].langId, 0x040c);
  // Only the list was replaced: the text still comes from English.xml, which the new folder does
  // not have.
  EXPECT_EQ(Title(), u"Camera");
}

TEST_F(LanguageFolder, DialogStringsReplaceCaptionAndDirectChildren) {
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  ASSERT_EQ(lang->SetLanguageID(0x0409), 1);
  // The controls cover each outcome: 1001 is replaced both times it occurs, while 1002 with its
  // empty text, and 1099 and 1046 without a key, keep their resource texts.
  MemoryDialog dialog(u"Basic Config", {
                                           {1001, u"brightness (resource)"},
                                           {1002, u"empty key"},
                                           {1099, u"no key"},
                                           {1046, u"group", {{1003, u"nested"}}},
                                           {1001, u"same id again"},
                                       });
  lang->SetDialogStrings(&dialog, 310);
  EXPECT_EQ(dialog.WindowText(), u"Options & more");
  const std::u16string expected[] = {u"Brightness", u"empty key", u"no key", u"group", u"Brightness"};
  for (int i = 0; i < dialog.ChildCount(); ++i) EXPECT_EQ(dialog.ChildText(i), expected[i]) << i;
  // The file does offer "Inner" for 1003, so the unchanged text shows that the nested control was
  // passed by.
  EXPECT_EQ(dialog.Controls()[3].children[0].text, u"nested");  // not a direct child: not visited

  // Section 313 has no Title, so the caption stays while the child is still translated. The
  // unknown section and the null dialog after it must change nothing.
  MemoryDialog noTitle(u"General Effect", {{1050, u"frame type"}});
  lang->SetDialogStrings(&noTitle, 313);
  EXPECT_EQ(noTitle.WindowText(), u"General Effect");
  EXPECT_EQ(noTitle.ChildText(0), u"Frame");
  lang->SetDialogStrings(&noTitle, 999);
  lang->SetDialogStrings(nullptr, 310);
  EXPECT_EQ(noTitle.ChildText(0), u"Frame");
}

TEST_F(LanguageFolder, ReleaseStartsAfresh) {
  ASSERT_EQ(lang->SetLanguagePath(Folder().c_str()), 1);
  ASSERT_EQ(lang->SetLanguageID(0x0409), 1);
  EXPECT_EQ(CZelLang::GetInstance(), lang);
  CZelLang::Release();
  EXPECT_EQ(CZelLang::m_pInstance, nullptr);
  lang = CZelLang::GetInstance();
  EXPECT_EQ(CZelLang::m_pInstance, lang);
  EXPECT_FALSE(lang->IsLoaded());
  EXPECT_TRUE(lang->Languages().empty());
  EXPECT_EQ(Title(), u"");
}

// The package's own files: every text the application asks for is there.
class PackageLanguage : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    lang = CZelLang::GetInstance();
    ASSERT_EQ(lang->SetLanguagePath(zel::Utf8ToUtf16(ZEL_LANGUAGE_SOURCE).c_str()), 1);
    ASSERT_EQ(lang->SetLanguageID(GetParam()), 1);
  }
  void TearDown() override { CZelLang::Release(); }
  CZelLang* lang = nullptr;
};

TEST_P(PackageLanguage, HasEveryTextTheApplicationAsksFor) {
  for (const char16_t* key : {u"AppTitle", u"File", u"Device", u"Capture", u"Option", u"Help", u"VideoCapFlter"})
    EXPECT_NE(lang->GetLangString(u"MainMenu", key), u"") << zel::Utf16ToUtf8(key);
  for (int command : {57665, 32792, 32793, 32791, 32794, 32795, 57664})
    EXPECT_NE(lang->GetLangString(u"MainMenu", command), u"") << command;
  for (const char16_t* key : {u"DiskFull", u"CameraDisconnected"})
    EXPECT_NE(lang->GetLangString(u"Messages", key), u"") << zel::Utf16ToUtf8(key);

  // The status text takes one floating-point number.
  const std::u16string status = lang->GetLangString(u"MainMenu", u"StatusBar");
  // Only one argument is passed to Format, so a second conversion would have nothing to print.
  // Finding "30.0" for 29.97 shows rounding to one decimal.
  EXPECT_EQ(std::count(status.begin(), status.end(), u'%'), 1);
  EXPECT_NE(zel::Format(status, 29.97).find(u"30.0"), std::u16string::npos) << zel::Utf16ToUtf8(status);

  const std::pair<int, std::vector<int>> dialogs[] = {
      {310, {1044, 1045, 1046, 1032, 1033, 1047, 1038, 1039, 1048, 1040, 1041, 1042, 1043, 1049, 1006}},
      {313, {1050, 1051, 1052, 1035, 1036}},
      {316, {1053, 1054, 1055, 1056, 1058, 1059, 1060, 1061, 1062, 1063}},
  };
  // A missing text would go unnoticed in use, since SetDialogStrings then leaves the resource text
  // standing; hence the check of every pair.
  for (const auto& [dialog, controls] : dialogs) {
    EXPECT_NE(lang->GetLangAttrib(dialog, u"Title"), u"") << dialog;
    for (int id : controls) EXPECT_NE(lang->GetLangString(dialog, id), u"") << dialog << "/" << id;
  }

  // Frame names are matched back from their display names, so these must differ.
  std::set<std::u16string> shown;
  for (const char16_t* name :
       {u"NoPhotoFrame", u"birthday", u"bloom", u"childhood", u"contracted", u"demon", u"dormouse", u"flower",
        u"happy", u"heart", u"longing", u"love", u"mirror", u"monochrome", u"romantic", u"shoes", u"sunflower"}) {
    const std::u16string text = lang->GetLangString(u"ID_313", name);
    EXPECT_NE(text, u"") << zel::Utf16ToUtf8(name);
    // insert reports false for a text already in the set, so the message names the duplicate.
    EXPECT_TRUE(shown.insert(text).second) << zel::Utf16ToUtf8(text);
  }
  // The checks above ask only for non-empty texts and would accept English ones in the Chinese
  // file; this compares one translation.
  EXPECT_EQ(lang->GetLangString(u"ID_316", 1058), GetParam() == 0x0409 ? u"Black and white" : u"\u9ed1\u767d");
}

// The name generator must give each parameter its own name: a third language would need a branch
// here, or it would be a second "Chinese".
INSTANTIATE_TEST_SUITE_P(Files, PackageLanguage, testing::Values(0x0409, 0x0804),
                         [](const auto& p) { return p.param == 0x0409 ? "English" : "Chinese"; });

TEST(PackageLanguageFiles, ChineseIsStoredInGb2312) {
  const std::string bytes = zel::test::ReadFile(fs::path(ZEL_LANGUAGE_SOURCE) / "Chinese.xml");
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"gb2312\"?>"));
  std::u16string text;
  // Starts as true so that the false expected below must come from the conversion. The call
  // succeeds even on malformed input and reports it only through this flag.
  bool invalid = true;
  ASSERT_TRUE(zel::MultiByteToWide(936, bytes, text, &invalid));
  EXPECT_FALSE(invalid);
  EXPECT_NE(text.find(u"\u9ed1\u767d"), std::u16string::npos);
  // Not UTF-8 in disguise: the same bytes do not read as UTF-8.
  ASSERT_TRUE(zel::MultiByteToWide(zel::CP_UTF8, bytes, text, &invalid));
  EXPECT_TRUE(invalid);
}

}  // namespace
