/*
 * Checks where the pictures folder is found: first the parsing of user-dirs text as a plain
 * function, then the whole lookup against a temporary home. The lookup depends on HOME and
 * XDG_CONFIG_HOME, which belong to the whole process, so the fixture saves them before changing
 * them and puts them back afterwards. Tests place files below that home and compare the returned
 * path, the folders on disk and the last error.
 */
#include "platform/shell/specialfolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;

TEST(UserDirsTest, FindsThePicturesEntry) {
  // Against the home "/home/u", the last of several entries wins and backslash escapes are undone.
  // $HOME counts only as a whole word, so "$HOMEX/b" gives nothing, as do a relative path and a
  // key that merely begins with the right name.
  struct Case {
    const char* text;
    std::optional<std::string> folder;
  } cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/u/Bilder"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR = \"/srv/pics\"  \n", "/srv/pics"},
      {"XDG_PICTURES_DIR=\"$HOME/My\\ \\\"Pics\\\"\"\n", "/home/u/My \"Pics\""},
      {"XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_PICTURES_DIR=$HOME/unquoted # trailing\n", "/home/u/unquoted"},
      {"XDG_PICTURES_DIR=\"relative/path\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOMEX/b\"\n", std::nullopt},
      {"XDG_PICTURES_DIRX=\"/x\"\n", std::nullopt},
      {"XDG_PICTURES_DIR\n", std::nullopt},
      {"", std::nullopt},
      {"XDG_PICTURES_DIR=\"/crlf\"\r\n", "/crlf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zel::PicturesFolderFromUserDirs(c.text, "/home/u"), c.folder);
  }
}

// HOME and XDG_CONFIG_HOME pointed at a temporary folder, restored afterwards.
class PicturesFolderTest : public testing::Test {
 protected:
  PicturesFolderTest() {
    // Both values are saved before either variable is changed.
    Save("HOME", m_home);
    Save("XDG_CONFIG_HOME", m_config);
    setenv("HOME", Home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  ~PicturesFolderTest() override {
    Restore("HOME", m_home);
    Restore("XDG_CONFIG_HOME", m_config);
  }
  // Just a path: the fixture does not create the folder, so a test that needs it makes it first.
  fs::path Home() const { return m_temp.path() / "home"; }

  static void Save(const char* name, std::optional<std::string>& into) {
    // Copied, because a later setenv may invalidate the pointer. An unset variable leaves the
    // optional empty.
    if (const char* v = std::getenv(name)) into = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    // Keeps a variable that was unset apart from one that was set but empty.
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  zel::test::TempFolder m_temp;
  std::optional<std::string> m_home, m_config;
};

TEST_F(PicturesFolderTest, DefaultsToPicturesInHomeAndIsCreatedOnlyWhenAsked) {
  SetLastError(0);
  EXPECT_EQ(zel::PicturesFolder(false), u"");
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Home() / "Pictures"));

  // Home does not exist yet either, so the missing parent has to be created along with the folder.
  const std::u16string created = zel::SpecialFolderPath(zel::CSIDL_MYPICTURES, true);
  EXPECT_EQ(created, zel::PathToWide(Home() / "Pictures"));
  EXPECT_TRUE(fs::is_directory(Home() / "Pictures"));
  EXPECT_EQ(zel::PicturesFolder(false), created);
}

TEST_F(PicturesFolderTest, FollowsTheDesktopsUserDirs) {
  const fs::path config = m_temp.path() / "config";
  fs::create_directories(config);
  // The trailing slash is not part of the expected answer.
  zel::test::WriteFile(config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos/\"\n");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(zel::PicturesFolder(true), zel::PathToWide(Home() / "Fotos"));

  // Without XDG_CONFIG_HOME the file is looked for in ~/.config.
  unsetenv("XDG_CONFIG_HOME");
  fs::create_directories(Home() / ".config");
  // An absolute entry outside home is used as it stands.
  zel::test::WriteFile(Home() / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"" + (m_temp.path() / "abs").string() + "\"\n");
  EXPECT_EQ(zel::PicturesFolder(true), zel::PathToWide(m_temp.path() / "abs"));
}

TEST_F(PicturesFolderTest, FailuresAnswerEmptyWithTheError) {
  // A file where the folder should be.
  fs::create_directories(Home());
  zel::test::WriteFile(Home() / "Pictures", "not a folder");
  SetLastError(0);
  EXPECT_EQ(zel::PicturesFolder(true), u"");
  // Requires some error, without fixing which one.
  EXPECT_NE(GetLastError(), 0u);

  SetLastError(0);
  EXPECT_EQ(zel::SpecialFolderPath(0x0005, true), u"");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
