/*
 * Tests replacing a file as a whole, cleaning up after writers that died, and moving damaged files
 * aside. New contents go to a temporary file next to the target, which takes the target's place on
 * success. The tests therefore compare the full folder listing as well as the contents, so that a
 * leftover temporary file is noticed.
 */
#include "platform/base/statefile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using zel::test::ReadFile;
using zel::test::WriteFile;

// Gives each test a folder of its own. Names are sorted because a directory is listed in no fixed
// order, and Mode masks off the file type so that just the permission bits are compared.
class FileReplacementTest : public testing::Test {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_temp.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  unsigned Mode(const fs::path& file) const {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  zel::test::TempFolder m_temp;
};

TEST_F(FileReplacementTest, ReplacesWholeAndKeepsThePermissions) {
  const fs::path file = m_temp.path() / "a.ini";
  // Longer than the replacement, so writing over it in place would leave a tail behind.
  WriteFile(file, "old contents, longer than the new ones");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(zel::ReplaceFileAtomically(file, "new"));
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.ini"});

  // Through a link, the file it leads to is replaced and the link stays.
  fs::create_symlink("a.ini", m_temp.path() / "link.ini");
  ASSERT_TRUE(zel::ReplaceFileAtomically(m_temp.path() / "link.ini", "through the link"));
  EXPECT_TRUE(fs::is_symlink(m_temp.path() / "link.ini"));
  EXPECT_EQ(ReadFile(file), "through the link");
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.ini", "link.ini"}));
  fs::remove(m_temp.path() / "link.ini");

  // A new file gets the mode asked for, less the umask.
  const mode_t mask = ::umask(022);
  // The umask is set to a known value for this call: 0666 without 022 gives 0644.
  ASSERT_TRUE(zel::ReplaceFileAtomically(m_temp.path() / "b.xml", "", 0666));
  ::umask(mask);
  EXPECT_EQ(ReadFile(m_temp.path() / "b.xml"), "");
  EXPECT_EQ(Mode(m_temp.path() / "b.xml"), 0644u);
}

TEST_F(FileReplacementTest, AFailureOrNoCommitLeavesTheOldFileAndNoTemporaryOne) {
  const fs::path file = m_temp.path() / "Config.xml";
  WriteFile(file, "old");
  {
    // Ends its scope without a commit, so its destructor has to remove the temporary file.
    zel::FileReplacement abandoned(file);
    ASSERT_TRUE(abandoned.Ok());
    ASSERT_TRUE(abandoned.Write("half of a new docu"));
  }
  EXPECT_EQ(ReadFile(file), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"Config.xml"});

  // A folder that is not empty cannot be renamed over: the rename fails last.
  const fs::path folder = m_temp.path() / "taken";
  fs::create_directories(folder / "inside");
  errno = 0;
  EXPECT_FALSE(zel::ReplaceFileAtomically(folder, "new"));
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Config.xml", "taken"}));

  // No folder to write in: nothing is made anywhere.
  EXPECT_FALSE(zel::ReplaceFileAtomically(m_temp.path() / "none" / "x.ini", "new"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(zel::ReplaceFileAtomically(fs::path(), "new"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Config.xml", "taken"}));
}

TEST_F(FileReplacementTest, TemporaryFilesOfKilledWritersGoWithTheNextWrite) {
  // Yields a process number that is no longer in use. The child must also be waited for, since
  // until then it remains as a zombie and its number still exists.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  // _exit skips destructors and exit handlers, so the child does not delete the folder it shares
  // with the parent.
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  // The name is made of the target's name, the writer's process number and a further number.
  const std::string dead = "x.ini.tmp-" + std::to_string(gone) + "-3";
  // The parent process is alive, so its file may still be in use and must stay.
  const std::string running = "x.ini.tmp-" + std::to_string(getppid()) + "-0";
  // Of the four, just the first may go: the third carries no process number and the fourth belongs
  // to another target.
  for (const std::string& name : {dead, running, std::string("x.ini.tmp-abc"), std::string("y.ini.tmp-1-0")})
    WriteFile(m_temp.path() / name, "partial");
  ASSERT_TRUE(zel::ReplaceFileAtomically(m_temp.path() / "x.ini", "whole"));
  std::vector<std::string> expected{running, "x.ini", "x.ini.tmp-abc", "y.ini.tmp-1-0"};
  // Sorted at run time because the process number in one name varies.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(), expected);
}

TEST_F(FileReplacementTest, DamagedFilesAreKeptAsideUnderNamesOfTheirOwn) {
  const fs::path file = m_temp.path() / "Config.xml";
  std::vector<fs::path> aside;
  // The same name is damaged three times in quick succession, so a time stamp alone would not keep
  // the results apart.
  for (const char* contents : {"first", "second", "third"}) {
    WriteFile(file, contents);
    aside.push_back(zel::SetFileAside(file));
    ASSERT_FALSE(aside.back().empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ReadFile(aside.back()), contents);
    EXPECT_EQ(aside.back().parent_path(), m_temp.path());
    EXPECT_TRUE(aside.back().filename().string().starts_with("Config.xml.damaged-")) << aside.back();
  }
  // Several within one second never overwrite each other.
  EXPECT_EQ(ReadFile(aside[0]), "first");
  EXPECT_TRUE(zel::SetFileAside(file).empty()) << "nothing there to move";
}

}  // namespace
