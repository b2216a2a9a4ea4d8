/*
 * Runs INF install sections against a temporary platform root and checks the registry values,
 * copied files and message boxes that result. The InstallTest fixture gives each test its own root
 * and source folder. A test writes sources and an INF there, installs through InstallInfSection,
 * RunDllCommand or a real rundll32 process, then reads back what arrived. The main rule being
 * checked is all or nothing: a fault anywhere in the INF leaves the root without files and is
 * reported in one message box. The last test covers the program links in the system folder
 * instead.
 */
#include "platform/setupapi/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/shell/process.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/messagebox.h"

namespace {
namespace fs = std::filesystem;
using zel::Hive;
using zel::Registry;
using zel::RegValue;

constexpr char kHeader[] =
    "[Version]\r\n"
    "Signature=\"$CHICAGO$\"\r\n"
    "Class=MEDIA\r\n"
    "\r\n";

// Concatenation by appending: GCC 12 at -O3 warns falsely about operator+.
std::u16string Join(std::initializer_list<std::u16string_view> parts) {
  std::u16string s;
  for (auto p : parts) s += p;
  return s;
}

// An environment variable set for the lifetime of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : m_name(name) {
    // The old value is copied before setenv runs, since setenv may invalidate the pointer from
    // getenv. A variable that was not set leaves m_previous empty, and the destructor then unsets
    // it instead of leaving an empty string behind.
    if (const char* old = std::getenv(name)) m_previous = old;
    setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (m_previous) {
      setenv(m_name, m_previous->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  // A copy would restore the variable a second time, when its own lifetime ends.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* m_name;
  std::optional<std::string> m_previous;
};

// A fresh platform root and a source folder whose path holds blanks.
class InstallTest : public testing::Test {
 protected:
  InstallTest() : m_source(m_temp.path() / "Zel Camera" / "Install Files") { fs::create_directories(m_source); }

  // Every call writes the same test.inf and returns the same path, so a second INF replaces the
  // first. Call it again only when the install that reads the earlier one has finished.
  fs::path WriteInf(const std::string& body) {
    const fs::path inf = m_source / "test.inf";
    std::string text = kHeader;
    text += body;
    zel::test::WriteFile(inf, text);
    return inf;
  }
  void WriteSource(const char* name, const std::string& bytes) { zel::test::WriteFile(m_source / name, bytes); }

  // Every file below the platform root, relative to it.
  std::vector<std::string> FilesUnderRoot() const {
    std::vector<std::string> files;
    // The order of iteration is unspecified, so a caller that compares several files must sort the
    // list first.
    for (const auto& e : fs::recursive_directory_iterator(m_root.path()))
      if (!e.is_directory()) files.push_back(fs::relative(e.path(), m_root.path()).string());
    return files;
  }

  static RegValue Query(Hive hive, std::u16string_view key, std::u16string_view name) {
    RegValue v;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failure the caller still gets v and goes on.
    EXPECT_EQ(Registry::QueryValue(hive, key, name, v), ERROR_SUCCESS) << zel::Utf16ToUtf8(key);
    return v;
  }

  zel::test::ScopedPlatformRoot m_root;
  // Must stay above m_source, which is built from its path: members are initialised in the order
  // they are declared.
  zel::test::TempFolder m_temp;
  fs::path m_source;
  // Collects the boxes raised in this process, so a test can also check that a successful install
  // shows none.
  zel::MessageBoxRecorder m_boxes;
};

// The fourth field picks the type: empty or 0 gives a string, 1 bytes, 0x00010001 a DWORD and
// 0x00010000 a list of strings. A DWORD may be written in hexadecimal or decimal, so 0x20 is
// stored as 32 and 7 as 7, while bytes are read as hexadecimal with or without 0x. Description
// takes its text from %Desc%, whose comma must not split the field.
TEST_F(InstallTest, AddRegWritesEveryValueKind) {
  const fs::path inf = WriteInf(
      "[DefaultInstall]\r\n"
      "AddReg = Codec.AddReg, More.AddReg\r\n"
      "[Codec.AddReg]\r\n"
      "HKLM, \"Software\\Zel\\Codec\", Description, , \"%Desc%\"\r\n"
      "HKLM, Software\\Zel\\Codec, Priority, 0x00010001, 0x20\r\n"
      "HKLM, Software\\Zel\\Codec, Count, 0x10001, 7\r\n"
      "HKLM, Software\\Zel\\Codec, Blob, 0x00000001, 00, 7f, FF, 0x10\r\n"
      "HKLM, Software\\Zel\\Codec, Ids, 0x00010000, \"USB\\VID_5A4C\", usb\\class_0e\r\n"
      "[More.AddReg]\r\n"
      "HKCR, CLSID\\{X}, , 0, \"Zel Filter\"\r\n"
      "HKCU, Software\\Zel\\Empty\r\n"
      "hku, .DEFAULT\\Zel, Name, 0, Zel\r\n"
      "[Strings]\r\n"
      "Desc = \"Zel MPEG-4, v2\"\r\n");
  ASSERT_TRUE(zel::InstallInfSection(inf, u"DefaultInstall", 132));
  EXPECT_TRUE(m_boxes.Shown().empty());

  struct Case {
    Hive hive;
    const char16_t* key;
    // Empty stands for a line whose name field is empty, as the one for CLSID\{X}.
    const char16_t* name;
    RegValue value;
  } cases[] = {
      {Hive::LocalMachine, u"Software\\Zel\\Codec", u"Description", std::u16string(u"Zel MPEG-4, v2")},
      {Hive::LocalMachine, u"Software\\Zel\\Codec", u"Priority", DWORD{0x20}},
      {Hive::LocalMachine, u"Software\\Zel\\Codec", u"Count", DWORD{7}},
      {Hive::LocalMachine, u"Software\\Zel\\Codec", u"Blob", std::vector<BYTE>{0x00, 0x7F, 0xFF, 0x10}},
      {Hive::LocalMachine, u"Software\\Zel\\Codec", u"Ids", std::vector<std::u16string>{u"USB\\VID_5A4C", u"usb\\class_0e"}},
      {Hive::ClassesRoot, u"CLSID\\{X}", u"", std::u16string(u"Zel Filter")},
      {Hive::Users, u".DEFAULT\\Zel", u"Name", std::u16string(u"Zel")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.name));
    EXPECT_EQ(Query(c.hive, c.key, c.name), c.value);
  }
  // This line gives only a root and a key, so there is no value to query and the key itself is the
  // result.
  EXPECT_TRUE(Registry::KeyExists(Hive::CurrentUser, u"Software\\Zel\\Empty"));
}

// An entry names the target first and the source second, so zelcodec.inf is copied from
// source.inf. Without a source the target name serves for both. It is matched against the source
// folder regardless of case, and the copy takes the spelling of the INF: mpeg4acm.dll arrives as
// MPEG4ACM.DLL.
TEST_F(InstallTest, CopyFilesToTheSystemAndInfFolders) {
  WriteSource("mpeg4acm.dll", "codec bytes");
  WriteSource("source.inf", "inf bytes");
  WriteSource("single.dat", "single");
  // The folder comes from the [DestinationDirs] line for the file section, or else from
  // DefaultDestDir; 11 leads to system32 and 17 to inf. @single.dat names a file and no section,
  // so it takes the default. Sub.Files is not listed in CopyFiles, so its line has no effect here.
  const fs::path inf = WriteInf(
      "[DefaultInstall]\r\n"
      "CopyFiles = Codec.Files, Inf.Files, @single.dat\r\n"
      "[DestinationDirs]\r\n"
      "DefaultDestDir = 11\r\n"
      "Inf.Files = 17\r\n"
      "Sub.Files = 12, Zel\\Codec\r\n"
      "[Codec.Files]\r\n"
      "MPEG4ACM.DLL\r\n"
      "[Inf.Files]\r\n"
      "zelcodec.inf, source.inf\r\n");
  // The section name is in lower case on purpose, as it must be found whatever its case.
  ASSERT_TRUE(zel::InstallInfSection(inf, u"defaultinstall", 132));
  EXPECT_TRUE(m_boxes.Shown().empty());
  const fs::path windows = m_root.path() / "drive" / "C" / "WINDOWS";
  EXPECT_EQ(zel::test::ReadFile(windows / "system32" / "MPEG4ACM.DLL"), "codec bytes");
  EXPECT_EQ(zel::test::ReadFile(windows / "system32" / "single.dat"), "single");
  EXPECT_EQ(zel::test::ReadFile(windows / "inf" / "zelcodec.inf"), "inf bytes");
  // Nothing but the copies: no temporary names left behind.
  std::vector<std::string> files = FilesUnderRoot();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"drive/C/WINDOWS/inf/zelcodec.inf", "drive/C/WINDOWS/system32/MPEG4ACM.DLL",
                                             "drive/C/WINDOWS/system32/single.dat"}));
}

// Each kept item has a twin without the flag, so the test fails both when the flags are ignored
// and when nothing is ever overwritten.
TEST_F(InstallTest, KeepFlagsLeaveExistingValuesAndFiles) {
  ASSERT_EQ(Registry::SetValue(Hive::LocalMachine, u"Software\\Zel", u"Kept", std::u16string(u"old")), ERROR_SUCCESS);
  ASSERT_EQ(Registry::SetValue(Hive::LocalMachine, u"Software\\Zel", u"Replaced", std::u16string(u"old")), ERROR_SUCCESS);
  zel::test::WriteFile(zel::SystemFolder() / "kept.dll", "old");
  zel::test::WriteFile(zel::SystemFolder() / "replaced.dll", "old");
  WriteSource("kept.dll", "new");
  WriteSource("replaced.dll", "new");
  // In registry lines the bit 0x00000002 protects an existing value; 0x00010003 is the DWORD type
  // 0x00010001 with that bit added. Fresh does not exist yet, so it is written all the same. For
  // files the flag 0x10 stands in the fourth field, after two empty ones.
  const fs::path inf = WriteInf(
      "[DefaultInstall]\r\n"
      "AddReg = R\r\n"
      "CopyFiles = F\r\n"
      "[R]\r\n"
      "HKLM, Software\\Zel, Kept, 0x00000002, new\r\n"
      "HKLM, Software\\Zel, Replaced, 0, new\r\n"
      "HKLM, Software\\Zel, Fresh, 0x00010003, 5\r\n"
      "[F]\r\n"
      "kept.dll,,,0x10\r\n"
      "replaced.dll\r\n");
  ASSERT_TRUE(zel::InstallInfSection(inf, u"DefaultInstall", 132));
  EXPECT_EQ(Query(Hive::LocalMachine, u"Software\\Zel", u"Kept"), RegValue(std::u16string(u"old")));
  EXPECT_EQ(Query(Hive::LocalMachine, u"Software\\Zel", u"Replaced"), RegValue(std::u16string(u"new")));
  EXPECT_EQ(Query(Hive::LocalMachine, u"Software\\Zel", u"Fresh"), RegValue(DWORD{5}));
  EXPECT_EQ(zel::test::ReadFile(zel::SystemFolder() / "kept.dll"), "old");
  EXPECT_EQ(zel::test::ReadFile(zel::SystemFolder() / "replaced.dll"), "new");
}

TEST_F(InstallTest, AFaultyInfAppliesNothingAndSaysWhy) {
  WriteSource("good.dll", "good");
  // Each body installs something valid before the fault, so a partial
  // install would show.
  const std::string good =
      "[DefaultInstall]\r\n"
      "CopyFiles = Good.Files\r\n"
      "AddReg = Good.Reg%s\r\n"
      "[Good.Files]\r\n"
      "good.dll\r\n"
      "[Good.Reg]\r\n"
      "HKLM, Software\\Zel, Good, 0, yes\r\n";
  struct Case {
    // Text that starts with a comma extends the AddReg list. Text that starts with a line break
    // adds a second CopyFiles line, which is read as well as the first.
    const char* extraSections;  // after "AddReg = Good.Reg"
    const char* body;
    // Several rows sit right at the edge of a rule. 4294967296 is 2 to the power of 32, one more
    // than a 32-bit value can hold. Zel\..\.. goes down one folder and up two, so it ends above
    // the folder that 11 stands for. Both kinds of slash are refused in file names, whether the
    // name is the target, the source or follows an @.
    const char16_t* problem;
  } cases[] = {
      {", Missing.Reg", "", u"line 7: the section [Missing.Reg] named here does not exist"},
      {", Bad.Reg", "[Bad.Reg]\r\nHKXX, Software\\Zel, V, 0, x\r\n", u"line 13: the registry root \"HKXX\" is not HKCR, HKLM, HKCU or HKU"},
      {", Bad.Reg", "[Bad.Reg]\r\nHKLM, Software\\Zel, V, 0x10001, 4294967296\r\n",
       u"line 13: the number \"4294967296\" is not a 32-bit value"},
      {", Bad.Reg", "[Bad.Reg]\r\nHKLM, Software\\Zel, V, 1, 0g\r\n", u"line 13: the byte \"0g\" is not a hexadecimal byte"},
      {", Bad.Reg", "[Bad.Reg]\r\nHKLM, Software\\Zel, V, 0x00020000, x\r\n",
       u"line 13: the registry flags 0x00020000 are not supported"},
      {", Bad.Reg", "[Bad.Reg]\r\nHKLM\r\n", u"line 13: a registry line needs a root and a key"},
      {"\r\nCopyFiles = Bad.Files", "[Bad.Files]\r\nmissing.dll\r\n", u"line 14: the source file \"missing.dll\" is missing"},
      {"\r\nCopyFiles = Bad.Files", "[Bad.Files]\r\n..\\evil.dll, good.dll\r\n",
       u"line 14: the file name \"..\\evil.dll\" is not a plain file name"},
      {"\r\nCopyFiles = Bad.Files", "[Bad.Files]\r\nevil.dll, ../good.dll\r\n",
       u"line 14: the file name \"../good.dll\" is not a plain file name"},
      {"\r\nCopyFiles = @/etc/passwd", "", u"line 8: the file name \"/etc/passwd\" is not a plain file name"},
      {"\r\nCopyFiles = Bad.Files", "[DestinationDirs]\r\nBad.Files = 11, Zel\\..\\..\r\n[Bad.Files]\r\ngood.dll\r\n",
       u"line 14: the destination folder \"Zel\\..\\..\" leaves its folder"},
      {"\r\nCopyFiles = Bad.Files", "[DestinationDirs]\r\nBad.Files = 99\r\n[Bad.Files]\r\ngood.dll\r\n",
       u"line 14: the destination \"99\" is not 10, 11, 12 or 17"},
      {"", "[Broken\r\n", u"line 12: the section name has no closing ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem ? zel::Utf16ToUtf8(c.problem) : "");
    std::string text = good;
    // The marker is replaced as plain text and not by a format call, so it is gone before the INF
    // is written.
    text.replace(text.find("%s"), 2, c.extraSections);
    text += c.body;
    const fs::path inf = WriteInf(text);
    // A new recorder for each row starts empty, so the count of one below belongs to this row
    // alone.
    zel::MessageBoxRecorder boxes;
    EXPECT_FALSE(zel::InstallInfSection(inf, u"DefaultInstall", 132));
    // An empty list means that not even good.dll was copied, although its section is listed before
    // the fault. Checking must therefore be complete before the first file is written.
    EXPECT_EQ(FilesUnderRoot(), std::vector<std::string>{});
    const auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, u"Installation");
    EXPECT_EQ(shown[0].text, zel::Format(u"Cannot install [DefaultInstall] of \"%s\".\n%s\nNothing was installed.",
                                         zel::PathToWide(inf), c.problem));
  }
  // A section that is not there at all.
  std::string withoutExtra = good.substr(0, good.find("%s"));
  // Cutting at the marker also drops [Good.Files] and [Good.Reg], but the text still parses. The
  // message must be about [Other], the section asked for, and not about those two.
  withoutExtra += "\r\n";
  const fs::path inf = WriteInf(withoutExtra);
  zel::MessageBoxRecorder boxes;
  EXPECT_FALSE(zel::InstallInfSection(inf, u"Other", 132));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_NE(boxes.Shown()[0].text.find(u"the section [Other] does not exist"), std::u16string::npos);
}

// The caption tells which layer refused. It is rundll32 when the library or entry cannot be
// resolved, and Installation when the entry was reached but its arguments or the INF were no good.
TEST_F(InstallTest, TheRunDllCommandChecksLibraryEntryAndArguments) {
  WriteSource("good.dll", "good");
  const fs::path inf = WriteInf("[DefaultInstall]\r\nCopyFiles = F\r\n[F]\r\ngood.dll\r\n");
  // The path holds blanks and goes in unquoted, so the entry must take all that follows the number
  // as the path and not split it further.
  const std::u16string path = zel::PathToWide(inf);
  struct Case {
    // Library, comma, entry, then the arguments. The library name matches in any case and with or
    // without .DLL, but the entry name must match exactly, so installhinfsection is refused.
    // Repeated blanks between the arguments are skipped.
    std::u16string tail;
    int exit;
    const char16_t* caption;  // of the one message box, or none
  } cases[] = {
      {Join({u"setupapi,InstallHinfSection DefaultInstall 132 ", path}), 0, nullptr},
      {Join({u"SetupAPI.DLL,InstallHinfSection  DefaultInstall  132  ", path}), 0, nullptr},
      {u"setupapi,InstallHinfSection DefaultInstall 132", 1, u"Installation"},
      {Join({u"setupapi,InstallHinfSection DefaultInstall x ", path}), 1, u"Installation"},
      {Join({u"setupapi,InstallHinfSection DefaultInstall 132 ", path, u".missing"}), 1, u"Installation"},
      {Join({u"setupapi,installhinfsection DefaultInstall 132 ", path}), 1, u"rundll32"},
      {Join({u"shell32,InstallHinfSection DefaultInstall 132 ", path}), 1, u"rundll32"},
      {u"setupapi InstallHinfSection", 1, u"rundll32"},
      {u"", 1, u"rundll32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.tail));
    zel::MessageBoxRecorder boxes;
    EXPECT_EQ(zel::RunDllCommand(c.tail), c.exit);
    const auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), c.caption ? 1u : 0u);
    if (c.caption) {
      EXPECT_EQ(shown[0].caption, c.caption);
    }
  }
  EXPECT_EQ(zel::test::ReadFile(zel::SystemFolder() / "good.dll"), "good");
}

// The install runs in a child process, so the recorder here cannot see its message boxes. The exit
// code, the files and the registry are what this test can judge.
TEST_F(InstallTest, RunDll32InstallsAsItsOwnProcess) {
  WriteSource("mpeg4acm.dll", "codec");
  const fs::path inf = WriteInf(
      "[DefaultInstall]\r\n"
      "CopyFiles = F\r\n"
      "AddReg = R\r\n"
      "[F]\r\n"
      "mpeg4acm.dll\r\n"
      "[R]\r\n"
      "HKLM, Software\\Zel\\Drivers32, msacm.zel, 0, mpeg4acm.dll\r\n");
  // A failure's message box must not wait for a click, whatever display is around.
  const ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
  // The command line as the package's installer builds it: the path unquoted.
  auto process = zel::Process::Create(Join({u"rundll32.exe setupapi,InstallHinfSection DefaultInstall 132 ", zel::PathToWide(inf)}));
  ASSERT_TRUE(process.has_value()) << GetLastError();
  // The wait must come before the checks, since the child does the copying and the registry
  // writes.
  EXPECT_EQ(process->Wait(), 0u);
  EXPECT_EQ(zel::test::ReadFile(zel::SystemFolder() / "mpeg4acm.dll"), "codec");
  EXPECT_EQ(Registry::QueryString(Hive::LocalMachine, u"Software\\Zel\\Drivers32", u"msacm.zel"), u"mpeg4acm.dll");

  // A faulty INF: the process says so and fails.
  const fs::path bad = WriteInf("[DefaultInstall]\r\nAddReg = R2, Nope\r\n[R2]\r\nHKLM, Software\\Zel\\Failed, V, 0, x\r\n");
  // bad is the same path as inf, as WriteInf has replaced the first file. The first process has
  // already been waited for, so it no longer needs the old text.
  auto failing = zel::Process::Create(Join({u"rundll32 setupapi,InstallHinfSection DefaultInstall 132 ", zel::PathToWide(bad)}));
  ASSERT_TRUE(failing.has_value());
  EXPECT_EQ(failing->Wait(), 1u);
  // R2 is valid and listed before the missing Nope, so its key would exist if sections were
  // applied one by one as they are read.
  EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, u"Software\\Zel\\Failed"));
}

TEST_F(InstallTest, ThePlatformProgramsAreLinkedIntoTheSystemFolder) {
  const fs::path link = zel::SystemFolder() / "rundll32.exe";
  ASSERT_TRUE(zel::EnsurePlatformPrograms());
  ASSERT_TRUE(fs::is_symlink(link));
  // Kept for later: the repaired link must lead to exactly this target again.
  const fs::path target = fs::read_symlink(link);
  EXPECT_EQ(target.filename(), "rundll32.exe");
  EXPECT_TRUE(fs::exists(target));
  // A link pointing elsewhere is put right.
  fs::remove(link);
  // Nothing is ever created at elsewhere, so this link dangles. The old link had to be removed
  // first because create_symlink fails on a name that exists.
  fs::create_symlink(m_temp.path() / "elsewhere", link);
  ASSERT_TRUE(zel::EnsurePlatformPrograms());
  EXPECT_EQ(fs::read_symlink(link), target);
  // The machine's own file of that name is left alone.
  fs::remove(link);
  // The link is removed before this write because opening it would follow it and overwrite the
  // program it points to.
  zel::test::WriteFile(link, "own");
  ASSERT_TRUE(zel::EnsurePlatformPrograms());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(zel::test::ReadFile(link), "own");
}

}  // namespace
