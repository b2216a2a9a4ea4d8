/*
 * Tests INI handling on two levels. The IniDocumentTest cases parse, edit and serialize text in
 * memory and compare it byte for byte; the IniFileTest cases go through the profile functions,
 * which take system paths, and then look at the native file under the test's platform root. Most
 * checks are tables of cases, with SCOPED_TRACE naming the row that failed.
 */
#include "platform/shell/inifile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;
using zel::IniDocument;

// The fixture's CameraIni() is the native path of this same file, so a test can write through the
// functions and read the raw bytes.
constexpr std::u16string_view kCameraIni = u"C:\\WINDOWS\\system32\\camera.ini";

TEST(IniDocumentTest, ReadsValuesAsTheSystemDoes) {
  // The text starts with a byte order mark, mixes line endings, repeats a key and a section in
  // another case and leaves the last header without its bracket. The rows below look up each of
  // these spots.
  const IniDocument doc = IniDocument::Parse(
      "\xEF\xBB\xBF[First]\r\n"
      "; a comment = not a key\r\n"
      "  Name = Zel Camera  \r\n"
      "Quoted=\"  padded  \"\r\n"
      "Single='x'\r\n"
      "Empty=\r\n"
      "Dup=one\r\n"
      "dup=two\r\n"
      "[ Second ]\n"
      "Key=2nd\n"
      "[first]\n"
      "Late=ignored, the first section counts\n"
      "[Open\n"
      "k=v");
  // An empty string and nullopt are different answers: "Empty=" is a key with an empty value,
  // while "Key" stands only in the second section and so is missing from the first.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"First", "Name", "Zel Camera"},   {"FIRST", "name", "Zel Camera"}, {"First", "Quoted", "  padded  "},
      {"First", "Single", "x"},          {"First", "Empty", ""},          {"First", "DUP", "one"},
      {"second", "KEY", "2nd"},          {"First", "Late", std::nullopt}, {"First", "; a comment", std::nullopt},
      {"Missing", "Key", std::nullopt},  {"Open", "k", "v"},              {"First", "Key", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(doc.Get(c.section, c.key), c.value);
  }
  // Keys lists both spellings of the repeated key, in file order, although Get answers only the
  // first one. "Late" is absent, as it belongs to the repeated section.
  EXPECT_EQ(doc.Keys("First"), (std::vector<std::string>{"Name", "Quoted", "Single", "Empty", "Dup", "dup"}));
}

TEST(IniDocumentTest, EditsKeepEveryOtherLineByteForByte) {
  const std::string original =
      "; header comment\r\n"
      "[A]\r\n"
      "  Key = old ; not a comment\r\n"
      "Other=1\r\n"
      "\r\n"
      "[B]\r\n"
      "x=y";
  // Replacing a value keeps the text up to the '=' and drops the rest of the line, so " old ; not
  // a comment" goes as a whole. A new key lands before the blank line that closes its section, and
  // removing a section takes that blank line along. The value " blank " is written in quotes,
  // since a reader would otherwise trim it.
  struct Case {
    const char* what;
    std::function<bool(IniDocument&)> edit;
    std::string expected;
  } cases[] = {
      {"replace keeps the key's spelling", [](IniDocument& d) { return d.Set("a", "KEY", "new"); },
       "; header comment\r\n[A]\r\n  Key =new\r\nOther=1\r\n\r\n[B]\r\nx=y"},
      {"new key goes after the section's last line",
       [](IniDocument& d) { return d.Set("A", "Third", "3"); },
       "; header comment\r\n[A]\r\n  Key = old ; not a comment\r\nOther=1\r\nThird=3\r\n\r\n[B]\r\nx=y"},
      {"new key in the last section ends the unterminated line", [](IniDocument& d) { return d.Set("B", "z", "w"); },
       "; header comment\r\n[A]\r\n  Key = old ; not a comment\r\nOther=1\r\n\r\n[B]\r\nx=y\r\nz=w\r\n"},
      {"new section at the end", [](IniDocument& d) { return d.Set("C", "k", " blank "); },
       "; header comment\r\n[A]\r\n  Key = old ; not a comment\r\nOther=1\r\n\r\n[B]\r\nx=y\r\n[C]\r\nk=\" blank \"\r\n"},
      {"remove key", [](IniDocument& d) { return d.RemoveKey("A", "other"); },
       "; header comment\r\n[A]\r\n  Key = old ; not a comment\r\n\r\n[B]\r\nx=y"},
      {"remove section", [](IniDocument& d) { return d.RemoveSection("a"); }, "; header comment\r\n[B]\r\nx=y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IniDocument doc = IniDocument::Parse(original);
    ASSERT_TRUE(c.edit(doc));
    EXPECT_EQ(doc.Serialize(), c.expected);
  }
  // Without an edit the text comes back unchanged, including the missing end of its last line.
  EXPECT_EQ(IniDocument::Parse(original).Serialize(), original);
}

// A file whose last line ends in a bare carriage return: that return is the
// line's end, and stays one when lines are added after it.
TEST(IniDocumentTest, ACarriageReturnAtTheEndOfTheFileEndsTheLine) {
  IniDocument doc = IniDocument::Parse("[x]\nk=ol\r");
  EXPECT_EQ(doc.Get("x", "k"), "ol");
  EXPECT_EQ(doc.Serialize(), "[x]\nk=ol\r");
  ASSERT_TRUE(doc.Set("Camera", "Flicker", "60"));
  // The bare return is completed to "\r\n" rather than followed by a second line end, while the
  // added lines end in "\n" like the file's first line.
  EXPECT_EQ(doc.Serialize(), "[x]\nk=ol\r\n[Camera]\nFlicker=60\n");
  EXPECT_EQ(IniDocument::Parse(doc.Serialize()).Get("x", "k"), "ol");
}

TEST(IniDocumentTest, RefusesEditsThatWouldBreakTheFile) {
  // Each row would read back as something else: a ']' closes the header early, a '=' ends the key
  // early, a leading '[' or ';' turns the line into a header or a comment, and a line break splits
  // it. Empty section and key names are refused too.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"", "k", "v"},    {"a]b", "k", "v"}, {"s", "", "v"},   {"s", "a=b", "v"}, {"s", "[k", "v"},
      {"s", ";k", "v"}, {"s", "k", "a\nb"}, {"s\n", "k", "v"}, {"s", "k\r", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
    IniDocument doc = IniDocument::Parse("[s]\nk=old\n");
    // Cleared first, so the error checked below can only come from the refused Set.
    SetLastError(0);
    EXPECT_FALSE(doc.Set(c.section, c.key, c.value));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(doc.Serialize(), "[s]\nk=old\n");
  }
}

TEST(IniDocumentTest, ValuesRoundTrip) {
  // Blanks at the ends and surrounding quotes are what parsing strips, so these values survive
  // only if writing protects them. The lone quote and the "a=b;c" value check that such characters
  // inside a value are not taken for syntax.
  for (const char* value : {"", "plain", " lead", "trail ", "\"q\"", "'q'", "\"", "a=b;c", "\xE4\xB8\xAD"}) {
    SCOPED_TRACE(value);
    IniDocument doc;
    ASSERT_TRUE(doc.Set("S", "K", value));
    EXPECT_EQ(IniDocument::Parse(doc.Serialize()).Get("s", "k"), value);
  }
}

// gtest builds the fixture anew for every test, so each one works with its own m_root.
class IniFileTest : public testing::Test {
 protected:
  zel::test::ScopedPlatformRoot m_root;
  fs::path CameraIni() const { return m_root.path() / "drive/C/WINDOWS/system32/camera.ini"; }
};

TEST_F(IniFileTest, WritesCreateTheFileUnderTheDriveAndReadBack) {
  // Reading before anything was written gives the default and tells the reason through the last
  // error.
  EXPECT_EQ(zel::GetPrivateProfileString(u"Camera", u"Flicker", u"dflt", kCameraIni), u"dflt");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(zel::WritePrivateProfileString(u"Camera", u"Flicker", u"60", kCameraIni)) << GetLastError();
  ASSERT_TRUE(zel::WritePrivateProfileString(u"Camera", u"Name", u"相机", kCameraIni));
  ASSERT_TRUE(fs::exists(CameraIni()));
  EXPECT_EQ(zel::GetPrivateProfileString(u"camera", u"FLICKER", u"", kCameraIni), u"60");
  EXPECT_EQ(zel::GetPrivateProfileString(u"Camera", u"Name", u"", kCameraIni), u"相机");
  // A file created by a write has "\r\n" line ends and holds the wide text as UTF-8.
  EXPECT_EQ(zel::test::ReadFile(CameraIni()), "[Camera]\r\nFlicker=60\r\nName=\xE7\x9B\xB8\xE6\x9C\xBA\r\n");

  // nullopt in place of a value removes the key; an empty string would be a value.
  ASSERT_TRUE(zel::WritePrivateProfileString(u"Camera", u"Flicker", std::nullopt, kCameraIni));
  EXPECT_EQ(zel::GetPrivateProfileString(u"Camera", u"Flicker", u"gone", kCameraIni), u"gone");
  ASSERT_TRUE(zel::RemovePrivateProfileSection(u"CAMERA", kCameraIni));
  // Removing the only section leaves an empty file, not a missing one; it is the single entry
  // counted below.
  EXPECT_EQ(zel::test::ReadFile(CameraIni()), "");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(CameraIni().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, PathsAreMappedOntoTheDrive) {
  EXPECT_EQ(zel::IniFilePath(kCameraIni), CameraIni());
  // A bare file name belongs to the Windows folder, not to the current directory.
  EXPECT_EQ(zel::IniFilePath(u"win.ini"), m_root.path() / "drive/C/WINDOWS/win.ini");
  // A path that climbs above its drive maps to an empty path, and the write further down fails
  // instead of landing outside the root.
  EXPECT_TRUE(zel::IniFilePath(u"C:\\..\\..\\escape.ini").empty());
  EXPECT_TRUE(zel::IniFilePath(u"").empty());
  EXPECT_FALSE(zel::WritePrivateProfileString(u"S", u"K", u"V", u"C:\\..\\..\\escape.ini"));
}

TEST_F(IniFileTest, BadInputLosesNothing) {
  fs::create_directories(CameraIni().parent_path());
  zel::test::WriteFile(CameraIni(), "[S]\nK=V\n");
  EXPECT_FALSE(zel::WritePrivateProfileString(u"S", u"K", u"two\nlines", kCameraIni));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(zel::test::ReadFile(CameraIni()), "[S]\nK=V\n");

  // An oversized file is neither read nor rewritten.
  const fs::path big = m_root.path() / "drive/C/big.ini";
  std::string huge = "[S]\nK=V\n";
  // The 8 bytes already in the string put the file just over the limit.
  huge.append(zel::kMaxIniFileSize, ';');
  zel::test::WriteFile(big, huge);
  // The default comes back although K=V stands at the very start, so an oversized file is not read
  // in part.
  EXPECT_EQ(zel::GetPrivateProfileString(u"S", u"K", u"dflt", u"C:\\big.ini"), u"dflt");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(zel::WritePrivateProfileString(u"S", u"K", u"W", u"C:\\big.ini"));
  EXPECT_EQ(fs::file_size(big), huge.size());

  // A rewrite keeps the file's permissions.
  fs::permissions(CameraIni(), fs::perms::owner_read | fs::perms::owner_write);
  // Owner-only access is narrower than what a new file usually gets, so a rewrite that lost the
  // old mode would show.
  ASSERT_TRUE(zel::WritePrivateProfileString(u"S", u"K", u"W", kCameraIni));
  EXPECT_EQ(fs::status(CameraIni()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IniFileTest, ConcurrentWritersKeepEachOthersKeys) {
  std::vector<std::thread> writers;
  // Thread t writes K(t*100) to K(t*100+9), for example K200 to K209 for t = 2, so no two threads
  // share a key.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        std::u16string key = u"K";
        key += zel::Utf8ToUtf16(std::to_string(t * 100 + i));
        zel::WritePrivateProfileString(u"S", key, u"v", kCameraIni);
      }
    });
  }
  for (auto& w : writers) w.join();
  const auto doc = IniDocument::Parse(zel::test::ReadFile(CameraIni()));
  // Four threads with ten keys each make 40. Every write changes the same file, so one that
  // overwrote another's result from a stale copy would leave fewer.
  EXPECT_EQ(doc.Keys("S").size(), 40u);
}

}  // namespace
