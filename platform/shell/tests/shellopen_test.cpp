/*
 * Opens files with a probe program standing in for the desktop's opener and judges the result by
 * the arguments the probe writes to a file, each ended by a NUL. The fixture passes the probe and
 * its output path through environment variables, which have to be in place before a file is
 * opened. Opening returns before the probe has written, so the tests poll the output. Further
 * tests cover error codes, programs that are run directly, and a recorder that takes the place of
 * opening.
 */
#include "platform/shell/shellopen.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/shell/processes.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;

// Children of this process that have ended but were not reaped.
int ZombieChildren() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = zel::test::ReadFile(entry.path() / "stat");
    // The process name may itself contain ')', so the last one marks where the fixed fields start.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // In "12 (sh) Z 7" the ')' is at 6, the state at 8 and the parent's id from 10.
    const char state = stat[close + 2];
    const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (state == 'Z' && parent == getpid()) ++zombies;
  }
  return zombies;
}

class ShellOpenTest : public testing::Test {
 protected:
  ShellOpenTest() {
    m_out = m_temp.path() / "opened.out";
    setenv("ZEL_PROBE_OUT", m_out.c_str(), 1);
    setenv("ZEL_OPEN_COMMAND", (zel::test::TestProgramFolder() / "zel_argv_probe").c_str(), 1);
    // The blanks would split the path into several arguments if it passed through a shell
    // unquoted.
    m_picture = m_temp.path() / "my snap 1.jpg";
    zel::test::WriteFile(m_picture, "jpeg");
  }
  ~ShellOpenTest() override {
    unsetenv("ZEL_OPEN_COMMAND");
    unsetenv("ZEL_PROBE_OUT");
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_temp;
  fs::path m_out;
  fs::path m_picture;
};

TEST_F(ShellOpenTest, StartsTheOpenerWithTheFileAsItsOneArgumentAndLeavesNoZombie) {
  ASSERT_TRUE(zel::ShellOpen(zel::PathToWide(m_picture))) << GetLastError();
  std::string args;
  ASSERT_TRUE(zel::test::WaitUntil([&] {
    args = zel::test::ReadFile(m_out);
    // Two NULs mean that both the program's own path and the file have been written out.
    return std::count(args.begin(), args.end(), '\0') == 2;
  }));
  const std::string expected = zel::test::TestProgramFolder() / "zel_argv_probe";
  EXPECT_EQ(args, expected + '\0' + m_picture.string() + '\0');
  // Polled, because the opener may be reaped a little after its output appears.
  EXPECT_TRUE(zel::test::WaitUntil([] { return ZombieChildren() == 0; }));
}

TEST_F(ShellOpenTest, DriveLetterPathsAreMappedOntoTheRoot) {
  const fs::path mapped = m_root.path() / "drive/C/snap.jpg";
  fs::create_directories(mapped.parent_path());
  zel::test::WriteFile(mapped, "jpeg");
  ASSERT_TRUE(zel::ShellOpen(u"C:\\snap.jpg"));
  std::string args;
  ASSERT_TRUE(zel::test::WaitUntil([&] {
    args = zel::test::ReadFile(m_out);
    return std::count(args.begin(), args.end(), '\0') == 2;
  }));
  // The NUL in the search makes the path end the argument, so a longer name would not match.
  EXPECT_NE(args.find(mapped.string() + '\0'), std::string::npos) << args;
}

TEST_F(ShellOpenTest, FailuresSayWhy) {
  const fs::path notExecutable = m_temp.path() / "opener";
  zel::test::WriteFile(notExecutable, "#!/bin/sh\n");
  // An empty opener leaves ZEL_OPEN_COMMAND as it is, so the two rows that rely on the fixture's
  // probe come before those that replace it.
  struct Case {
    const char* what;
    std::u16string file;
    std::string opener;
    DWORD error;
  } cases[] = {
      {"missing file", zel::PathToWide(m_temp.path() / "none.jpg"), "", ERROR_FILE_NOT_FOUND},
      {"empty name", u"", "", ERROR_FILE_NOT_FOUND},
      {"missing opener", zel::PathToWide(m_picture), (m_temp.path() / "no-opener").string(), ERROR_FILE_NOT_FOUND},
      {"opener not executable", zel::PathToWide(m_picture), notExecutable.string(), ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.opener.empty()) setenv("ZEL_OPEN_COMMAND", c.opener.c_str(), 1);
    SetLastError(0);
    EXPECT_FALSE(zel::ShellOpen(c.file));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(fs::exists(m_out));
}

TEST_F(ShellOpenTest, AProgramIsStartedItselfAndAnythingElseGoesToTheOpener) {
  const fs::path folder = m_temp.path() / "my setup" / "pro";
  fs::create_directories(folder);
  const fs::path program = folder / "Reg.exe";
  // The copy keeps the execute bit, which is why the next one has to have it taken away.
  fs::copy_file(zel::test::TestProgramFolder() / "zel_argv_probe", program);
  // Neither a program without the execute bit nor a picture with it is run.
  const fs::path plain = folder / "plain.exe";
  fs::copy_file(zel::test::TestProgramFolder() / "zel_argv_probe", plain);
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path picture = folder / "snap.jpg";
  zel::test::WriteFile(picture, "\xff\xd8\xff\xe0 jpeg");
  // With the execute bit set on a picture, the bit alone cannot be what decides that a file is
  // run.
  fs::permissions(picture, fs::perms::owner_all);
  struct Case {
    fs::path file;
    std::string args;
  };
  const std::string opener = zel::test::TestProgramFolder() / "zel_argv_probe";
  // The program is a copy of the probe, so it records itself with nothing after it; the other two
  // appear as the opener's argument.
  const Case cases[] = {
      {program, program.string() + '\0'},
      {plain, opener + '\0' + plain.string() + '\0'},
      {picture, opener + '\0' + picture.string() + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Otherwise the wait below could be met by the output of the previous row.
    fs::remove(m_out);
    ASSERT_TRUE(zel::ShellOpen(zel::PathToWide(c.file))) << GetLastError();
    std::string args;
    ASSERT_TRUE(zel::test::WaitUntil([&] {
      args = zel::test::ReadFile(m_out);
      // The opener's path also ends in a NUL, so the file's name is required too; a half-written
      // record does not end the wait.
      return !args.empty() && args.back() == '\0' && args.find(c.file.filename().string()) != std::string::npos;
    }));
    EXPECT_EQ(args, c.args);
  }
  EXPECT_TRUE(zel::test::WaitUntil([] { return ZombieChildren() == 0; }));
}

TEST_F(ShellOpenTest, TheRecorderRecordsInsteadOfOpening) {
  {
    zel::ShellOpenRecorder outer;
    {
      zel::ShellOpenRecorder recorder;
      EXPECT_TRUE(zel::ShellOpen(u"/pictures/a.jpg"));
      EXPECT_TRUE(zel::ShellOpen(zel::PathToWide(m_picture)));
      // Both calls succeed and are kept in order, though nothing was created at the first path.
      EXPECT_EQ(recorder.Opened(), (std::vector<std::u16string>{u"/pictures/a.jpg", zel::PathToWide(m_picture)}));
    }
    EXPECT_TRUE(zel::ShellOpen(u"b.jpg"));
    // The innermost recorder takes the calls, and the outer one resumes when it ends. Its list
    // holds b.jpg alone, so the inner calls were not passed on.
    EXPECT_EQ(outer.Opened(), std::vector<std::u16string>{u"b.jpg"});
  }
  EXPECT_FALSE(fs::exists(m_out));
}

}  // namespace
