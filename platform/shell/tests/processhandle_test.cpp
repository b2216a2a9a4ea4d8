#include "platform/shell/processhandle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"
#include "platform/shell/processes.h"
#include "platform/testsupport/testsupport.h"

namespace {

const std::string kProbe = (zel::test::TestProgramFolder() / "zel_argv_probe").string();

// A child that waits for a signal; killed and reaped with the object.
class Child {
 public:
  Child() : m_pid(zel::test::StartProgram(kProbe, {"block"})) {
    // Started once it runs its own image, not the test's.
    zel::test::WaitUntil([&] { return zel::Utf16ToUtf8(zel::ProcessImagePath(m_pid)) == kProbe; });
  }
  ~Child() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      zel::test::WaitProgram(m_pid);
    }
  }
  pid_t pid() const { return m_pid; }
  // Waits for it without reaping it.
  void WaitEnded() {
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
  }
  int Reap() { return zel::test::WaitProgram(std::exchange(m_pid, -1)); }

 private:
  pid_t m_pid;
};

TEST(ProcessHandle, ReadsThePathAndExitCodeOfARunningProcessAndKillsItThroughTheHandle) {
  Child child;
  ASSERT_GT(child.pid(), 0);
  auto query = zel::ProcessHandle::Open(child.pid(), PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  ASSERT_TRUE(query) << GetLastError();
  EXPECT_EQ(zel::Utf16ToUtf8(query->ImagePath()), kProbe);
  DWORD code = 0;
  ASSERT_TRUE(query->GetExitCode(&code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A handle opened for looking cannot end the process.
  EXPECT_FALSE(query->Terminate(STILL_ACTIVE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  auto killer = query->Reopen(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION);
  ASSERT_TRUE(killer);
  EXPECT_EQ(killer->ImagePath(), u"");
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(killer->Terminate(STILL_ACTIVE));
  child.WaitEnded();
  // Ended but not yet reaped: its code is there for its parent.
  ASSERT_TRUE(query->GetExitCode(&code));
  EXPECT_EQ(code, 128u + SIGKILL);
  EXPECT_EQ(query->ImagePath(), u"");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(query->Reopen(PROCESS_TERMINATE));
  EXPECT_EQ(child.Reap(), 128 + SIGKILL);
  // Gone for good: whatever now has its id is out of the handle's reach.
  EXPECT_FALSE(killer->Terminate(0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ProcessHandle, OpeningANonexistentProcessFails) {
  for (const pid_t id : {pid_t{0}, pid_t{-1}, pid_t{0x3ffffff0}}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(zel::ProcessHandle::Open(id, PROCESS_QUERY_INFORMATION));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(ProcessHandle, ADebugPrivilegeIsTheOnlyOneThereIs) {
  EXPECT_TRUE(zel::EnablePrivilege(u"SeDebugPrivilege"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  for (const char16_t* name : {u"sedebugprivilege", u"SeShutdownPrivilege", u""}) {
    EXPECT_FALSE(zel::EnablePrivilege(name));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
  }
}

}  // namespace
