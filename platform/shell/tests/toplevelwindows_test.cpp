/*
 * Registers windows that other processes can list, find by title and send messages to, and checks
 * both ends of that exchange. Each window has an entry file in the "windows" folder under the
 * platform root, named after its handle: the process id, a dash and a number. The tests use
 * windows of their own process, hand-written stale entries, a handler that blocks, and a separate
 * companion program. A root made for each test lets them count the listed windows exactly.
 */
#include "platform/shell/toplevelwindows.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/shell/processes.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;
using zel::TopLevelWindow;

constexpr UINT kCapturePhoto = 3046;

class TopLevelWindowsTest : public testing::Test {
 protected:
  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_temp;
};

TEST_F(TopLevelWindowsTest, RegisteredWindowsAreListedAndAnswerMessages) {
  // Filled by the first window's handler and compared once the sends have returned.
  std::vector<std::tuple<UINT, WPARAM, LPARAM>> received;
  auto first = TopLevelWindow::Register(u"First", [&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
    received.emplace_back(m, w, l);
    // Wrapping arithmetic: every bit of both parameters shows in the answer.
    return static_cast<LRESULT>(w + static_cast<WPARAM>(l));
  });
  auto second = TopLevelWindow::Register(u"窗口 two", nullptr);
  ASSERT_TRUE(first && second) << GetLastError();

  const auto windows = zel::EnumTopLevelWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].handle, first->Handle());
  EXPECT_EQ(windows[0].title, u"First");
  EXPECT_EQ(windows[0].processId, getpid());
  EXPECT_EQ(windows[1].title, u"窗口 two");
  // Title and process must both match: the next line asks for an existing title under another id
  // and finds nothing.
  EXPECT_EQ(zel::FindTopLevelWindow(u"窗口 two", getpid())->handle, second->Handle());
  EXPECT_FALSE(zel::FindTopLevelWindow(u"First", getpid() + 1));

  // 5 + (-7) = -2, so the sign of the second parameter survives the trip.
  EXPECT_EQ(zel::SendWindowMessage(first->Handle(), kCapturePhoto, 5, -7), -2);
  // All bits set plus the top bit alone wraps to all bits but the top one, which is INTPTR_MAX. A
  // parameter cut to fewer bits would give another answer.
  EXPECT_EQ(zel::SendWindowMessage(first->Handle(), 1, ~WPARAM{0}, INTPTR_MIN), INTPTR_MAX);
  EXPECT_EQ(received, (std::vector<std::tuple<UINT, WPARAM, LPARAM>>{{kCapturePhoto, 5, -7}, {1, ~WPARAM{0}, INTPTR_MIN}}));
  EXPECT_EQ(zel::SendWindowMessage(second->Handle(), 1, 2, 3), 0);  // no handler answers 0

  // A moved window stays reachable; a destroyed one is gone from list and reach.
  TopLevelWindow moved = std::move(*first);
  // Copied as a string, because it is used again after the window has been destroyed.
  const std::string handle = moved.Handle();
  EXPECT_TRUE(zel::SendWindowMessage(handle, 1, 1, 1));
  { TopLevelWindow dropped = std::move(moved); }
  // The one left is the second window.
  EXPECT_EQ(zel::EnumTopLevelWindows().size(), 1u);
  SetLastError(0);
  EXPECT_FALSE(zel::SendWindowMessage(handle, 1, 1, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(TopLevelWindowsTest, MalformedHandlesAreRefused) {
  // A handle needs two decimal numbers around one dash. These lack a part, contain a letter, have
  // a third part, or carry a process id that is too large or zero.
  for (const char* handle : {"", "-", "12", "12-", "-3", "a-1", "1-2-3", "99999999999-1", "0-1"}) {
    SCOPED_TRACE(handle);
    SetLastError(0);
    EXPECT_FALSE(zel::SendWindowMessage(handle, 1, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
}

TEST_F(TopLevelWindowsTest, StaleEntriesAreSkippedAndRemoved) {
  auto live = TopLevelWindow::Register(u"Live", nullptr);
  ASSERT_TRUE(live);
  const fs::path folder = m_root.path() / "windows";
  // A program that ended without leaving, and one whose id a later process got.
  const int ended = zel::test::StartProgram("/bin/true", {});
  // Reaped before its entry is written, so the id no longer belongs to this child.
  zel::test::WaitProgram(ended);
  const std::string endedHandle = std::to_string(ended) + "-000000";
  zel::test::WriteFile(folder / endedHandle, std::to_string(ended) + "\n1\nCapture Photo");
  // The id is that of the running test, so merely asking whether the process is alive would keep
  // this entry.
  const std::string reusedHandle = std::to_string(getpid()) + "-999999";
  zel::test::WriteFile(folder / reusedHandle, std::to_string(getpid()) + "\n1\nCapture Photo");
  zel::test::WriteFile(folder / "junk", "not an entry");
  zel::test::WriteFile(folder / "5-000001", "garbage");

  const auto windows = zel::EnumTopLevelWindows();
  // The two unreadable files are skipped without hiding the live window.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, u"Live");
  EXPECT_FALSE(fs::exists(folder / endedHandle));
  EXPECT_FALSE(fs::exists(folder / reusedHandle));
  // Searched without a process id, so neither stale entry may turn up under its title.
  EXPECT_FALSE(zel::FindTopLevelWindow(u"Capture Photo"));
}

TEST_F(TopLevelWindowsTest, AHangingWindowMakesTheSenderFailInsteadOfWaitingForever) {
  std::promise<void> release;
  // A shared future can be copied into the handler and waited on by several calls, and it stays
  // ready once released.
  std::shared_future<void> released = release.get_future().share();
  auto hung = TopLevelWindow::Register(u"Hung", [released](UINT, WPARAM, LPARAM) -> LRESULT {
    released.wait();
    return 1;
  });
  ASSERT_TRUE(hung);
  SetLastError(0);
  // The handler is still blocked when the 200 ms run out, so the sender has to give up on its own.
  EXPECT_FALSE(zel::SendWindowMessage(hung->Handle(), kCapturePhoto, 0, 0, std::chrono::milliseconds(200)));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // Callers queued behind the stuck message time out too.
  EXPECT_FALSE(zel::SendWindowMessage(hung->Handle(), kCapturePhoto, 0, 0, std::chrono::milliseconds(100)));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  // Lets the blocked handler return; later calls find the future ready and answer 1 at once.
  release.set_value();
  // Once free again it answers the next caller.
  EXPECT_EQ(zel::SendWindowMessage(hung->Handle(), kCapturePhoto, 0, 0), 1);
}

// The companion program, found as the application finds it: by its process
// name, then by its window's title.
TEST_F(TopLevelWindowsTest, TheCompanionIsFoundByNameAndRecordsCapturePhoto) {
  const fs::path out = m_temp.path() / "companion.out";
  setenv("ZEL_COMPANION_SECONDS", "30", 1);
  const int pid = zel::test::StartProgram(zel::test::TestProgramFolder() / "Lumetra.exe", {out.string()});
  // The child already has its own copy. Clearing it before the assertion keeps a failed start from
  // leaving it set for later tests.
  unsetenv("ZEL_COMPANION_SECONDS");
  ASSERT_GT(pid, 0);

  std::optional<zel::TopLevelWindowInfo> capture;
  zel::test::WaitUntil([&] {
    for (const pid_t id : zel::FindProcessesByName(u"Lumetra.exe")) {
      // Another running program of the same name is passed over; the window must belong to the
      // child started here.
      if (id == pid) capture = zel::FindTopLevelWindow(u"Capture Photo", id);
    }
    return capture.has_value();
  });
  ASSERT_TRUE(capture);
  // The decoy came first, so a search by process alone would pick the wrong window.
  const auto windows = zel::EnumTopLevelWindows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].title, u"Lumetra");

  EXPECT_EQ(zel::SendWindowMessage(capture->handle, kCapturePhoto, 0, 0), 1);
  EXPECT_EQ(zel::SendWindowMessage(capture->handle, kCapturePhoto, 12, -1), 1);
  // Read right after the sends, so each line must be written before its answer is given. The -1
  // shows that the last parameter is recorded as signed.
  EXPECT_EQ(zel::test::ReadFile(out), "3046 0 0\n3046 12 -1\n");

  kill(pid, SIGTERM);
  // Ending with 0 rather than 128 + 15 shows that the companion caught the signal and shut down in
  // order, which gives it the chance to remove its entries.
  EXPECT_EQ(zel::test::WaitProgram(pid), 0);
  // Its entries go with it.
  EXPECT_TRUE(zel::EnumTopLevelWindows().empty());
  EXPECT_FALSE(zel::SendWindowMessage(capture->handle, kCapturePhoto, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
