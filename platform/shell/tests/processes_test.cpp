/*
 * Compares what the process functions report with facts the tests obtain on their own: the link
 * the kernel keeps for the running test, and the ids of children started here. Listing, lookup by
 * name and image path are tried on live processes, the image path also on ids that no longer lead
 * to one. The parser for stat text gets plain strings, so odd process names can be tried without
 * starting such programs.
 */
#include "platform/shell/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/shell/toplevelwindows.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;

TEST(ProcessesTest, ListsThisProcessUnderItsExecutablesRealName) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const auto list = zel::ListProcesses();
  const auto me = std::find_if(list.begin(), list.end(), [](const zel::ProcessEntry& p) { return p.id == getpid(); });
  ASSERT_NE(me, list.end());
  EXPECT_EQ(me->exeFile, zel::PathToWide(self.filename()));
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const zel::ProcessEntry& a, const zel::ProcessEntry& b) { return a.id < b.id; }));
  EXPECT_EQ(zel::ProcessImagePath(getpid()), zel::PathToWide(self));
}

TEST(ProcessesTest, FindsAProgramByItsExactName) {
  zel::test::ScopedPlatformRoot root;
  zel::test::TempFolder temp;
  // The companion's stand-in is named "Lumetra.exe", longer than the kernel's 15-byte task name.
  const fs::path program = zel::test::TestProgramFolder() / "Lumetra.exe";
  // Set before the start, since a child receives its environment when it is launched.
  setenv("ZEL_COMPANION_SECONDS", "30", 1);
  const int pid = zel::test::StartProgram(program, {(temp.path() / "out").string()});
  ASSERT_GT(pid, 0);
  const auto found = zel::FindProcessesByName(u"Lumetra.exe");
  EXPECT_NE(std::find(found.begin(), found.end(), pid), found.end());
  // Near misses in case, extension and length. The child's id alone is looked for, so an unrelated
  // process with such a name does no harm.
  for (const auto* other : {u"lumetra.exe", u"Lumetra", u"Lumetra.ex"}) {
    const auto none = zel::FindProcessesByName(other);
    EXPECT_EQ(std::find(none.begin(), none.end(), pid), none.end());
  }
  // Stopped once it is up, so it ends as it would in use.
  EXPECT_TRUE(zel::test::WaitUntil([&] { return zel::FindTopLevelWindow(u"Capture Photo", pid).has_value(); }));
  // An exit code of 0 shows the program handled SIGTERM; dying from it would give 128 + 15 = 143.
  kill(pid, SIGTERM);
  EXPECT_EQ(zel::test::WaitProgram(pid), 0);
  unsetenv("ZEL_COMPANION_SECONDS");
}

TEST(ProcessesTest, GoneProcessesHaveNoImage) {
  SetLastError(0);
  EXPECT_EQ(zel::ProcessImagePath(0), u"");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const int pid = zel::test::StartProgram("/bin/true", {});
  ASSERT_GT(pid, 0);
  zel::test::WaitProgram(pid);
  EXPECT_EQ(zel::ProcessImagePath(pid), u"");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ProcessesTest, ReadsTheNameOfAStatLine) {
  // The name runs from the first '(' to the last ')', so "1 (a) b) S 0" gives "a) b". Empty
  // parentheses are a valid empty name, while missing or reversed ones give no name.
  struct Case {
    const char* stat;
    std::optional<std::string> name;
  } cases[] = {
      {"1234 (bash) S 1 2 3", "bash"},
      {"1 (a) b) S 0", "a) b"},
      {"7 (two words) R", "two words"},
      {"8 () R", ""},
      {"garbage", std::nullopt},
      {"9 )x( R", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(zel::NameFromStatText(c.stat), c.name);
  }
}

}  // namespace
