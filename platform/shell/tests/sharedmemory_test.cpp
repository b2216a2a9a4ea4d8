#include "platform/shell/sharedmemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"
#include "platform/testsupport/testsupport.h"

namespace {
using zel::SharedMemory;

// A name of its own per test, removed afterwards in case a test left it.
class SharedMemoryTest : public testing::Test {
 protected:
  SharedMemoryTest() {
    m_name = u"ShareZovFlicker-test-";
    m_name += zel::Utf8ToUtf16(std::to_string(getpid()));
  }
  ~SharedMemoryTest() override { SharedMemory::Remove(m_name); }

  static std::uint32_t Word(const zel::SharedMemoryView& view) {
    std::uint32_t w;
    std::memcpy(&w, view.Data(), sizeof w);
    return w;
  }
  static void SetWord(const zel::SharedMemoryView& view, std::uint32_t w) { std::memcpy(view.Data(), &w, sizeof w); }

  zel::test::ScopedPlatformRoot m_root;
  std::u16string m_name;
};

TEST_F(SharedMemoryTest, AFreshAreaReadsZeroAndASecondOpenSeesTheFirstOnesWrites) {
  auto first = SharedMemory::Create(m_name, 512);
  ASSERT_TRUE(first) << GetLastError();
  EXPECT_FALSE(first->AlreadyExisted());
  auto firstView = first->Map();
  ASSERT_TRUE(firstView) << GetLastError();
  ASSERT_EQ(firstView->Size(), 512u);
  const auto* bytes = static_cast<const unsigned char*>(firstView->Data());
  for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;

  SetWord(*firstView, 0xC0FFEE01u);
  auto second = SharedMemory::Create(m_name, 512);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->AlreadyExisted());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto secondView = second->Map();
  ASSERT_TRUE(secondView);
  EXPECT_EQ(Word(*secondView), 0xC0FFEE01u);

  // And back: the two views are one area, not copies.
  SetWord(*secondView, 7);
  EXPECT_EQ(Word(*firstView), 7u);
}

TEST_F(SharedMemoryTest, AnotherProcessSeesTheSameArea) {
  auto area = SharedMemory::Create(m_name, 512);
  ASSERT_TRUE(area);
  auto view = area->Map();
  ASSERT_TRUE(view);
  SetWord(*view, 41);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens by name on its own, checks what the parent wrote and answers.
    auto mine = SharedMemory::Create(m_name, 512);
    if (!mine || !mine->AlreadyExisted()) _exit(2);
    auto mineView = mine->Map();
    if (!mineView || Word(*mineView) != 41) _exit(3);
    SetWord(*mineView, 42);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Word(*view), 42u);
}

// Whether the area's name is there at all, asked past the class.
bool Named(const std::u16string& name) {
  const int fd = shm_open(SharedMemory::ObjectName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A child that opens the area, checks it sees `expect` (and whether the area
// existed), writes `write`, says so on `ready`, then waits for a byte on
// `go` and ends normally (or is killed before that).
pid_t StartUser(const std::u16string& name, std::uint32_t expect, bool existed, std::uint32_t write, int ready,
                int go) {
  const pid_t child = fork();
  if (child != 0) return child;
  {
    auto area = SharedMemory::Create(name, 512);
    if (!area || area->AlreadyExisted() != existed) _exit(2);
    auto view = area->Map();
    if (!view) _exit(3);
    std::uint32_t word;
    std::memcpy(&word, view->Data(), sizeof word);
    if (word != expect) _exit(4);
    std::memcpy(view->Data(), &write, sizeof write);
    const char c = 1;
    if (::write(ready, &c, 1) != 1) _exit(5);
    char got;
    while (::read(go, &got, 1) < 0 && errno == EINTR) {
    }
  }  // the view and the handle let go here, as a program's do at its end
  _exit(0);
}

TEST_F(SharedMemoryTest, TheAreaLivesWhileAnyoneHoldsItAndStartsAtZeroAfterTheLast) {
  struct Case {
    const char* what;
    bool killOther;
  } cases[] = {{"the other ends normally", false}, {"the other is killed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    {
      auto area = SharedMemory::Create(m_name, 512);
      ASSERT_TRUE(area);
      EXPECT_FALSE(area->AlreadyExisted());
      std::optional<zel::SharedMemoryView> view = area->Map();
      ASSERT_TRUE(view);
      SetWord(*view, 50);
      area.reset();  // a view alone keeps the area too

      const pid_t other = StartUser(m_name, 50, true, 60, ready[1], go[0]);
      ASSERT_GT(other, 0);
      char c1;
      ASSERT_EQ(read(ready[0], &c1, 1), 1);
      if (c.killOther) {
        kill(other, SIGKILL);
      } else {
        ASSERT_EQ(write(go[1], "x", 1), 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(other, &status, 0), other);
      if (!c.killOther) {
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
      }
      // The other has gone; this view still holds the value it set.
      EXPECT_EQ(Word(*view), 60u);
      auto again = SharedMemory::Create(m_name, 512);
      ASSERT_TRUE(again);
      EXPECT_TRUE(again->AlreadyExisted());
      again.reset();
      EXPECT_TRUE(Named(m_name));
    }
    // Both have let go: the name is gone and a new area reads zero.
    EXPECT_FALSE(Named(m_name));
    auto fresh = SharedMemory::Create(m_name, 512);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->AlreadyExisted());
    EXPECT_EQ(Word(*fresh->Map()), 0u);
    fresh.reset();
    EXPECT_FALSE(Named(m_name));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  }
}

TEST_F(SharedMemoryTest, AnAreaLeftByAKilledLastUserStartsAtZero) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t only = StartUser(m_name, 0, false, 70, ready[1], go[0]);
  ASSERT_GT(only, 0);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(only, SIGKILL);
  ASSERT_EQ(waitpid(only, nullptr, 0), only);
  EXPECT_TRUE(Named(m_name)) << "a killed program removes nothing";

  auto area = SharedMemory::Create(m_name, 512);
  ASSERT_TRUE(area);
  EXPECT_FALSE(area->AlreadyExisted());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(Word(*area->Map()), 0u) << "a value no running program set";
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(SharedMemoryTest, ProgramsOpeningAndClosingAtOnceNeverMeetAStaleOrLostArea) {
  // Each program opens and closes the area over and over. While it holds it,
  // the name must lead to that very area (a mark it leaves in its own slot
  // is seen through the name) and no more programs than there are count
  // themselves in it; after all have ended nothing is left.
  constexpr int kPrograms = 4, kRounds = 300;
  std::vector<pid_t> programs;
  for (int p = 0; p < kPrograms; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int round = 0; round < kRounds; ++round) {
        auto area = SharedMemory::Create(m_name, 512);
        if (!area) _exit(2);
        auto view = area->Map();
        if (!view) _exit(3);
        auto* users = static_cast<std::atomic<std::uint32_t>*>(view->Data());
        if (users->fetch_add(1) >= kPrograms) _exit(5);
        auto* slots = static_cast<std::uint32_t*>(view->Data());
        const std::uint32_t mark = static_cast<std::uint32_t>(round + 1);
        slots[1 + p] = mark;
        const int named = shm_open(SharedMemory::ObjectName(m_name).c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (named < 0) _exit(6);
        void* seen = mmap(nullptr, 512, PROT_READ, MAP_SHARED, named, 0);
        close(named);
        if (seen == MAP_FAILED) _exit(7);
        const bool same = static_cast<const std::uint32_t*>(seen)[1 + p] == mark;
        munmap(seen, 512);
        if (!same) _exit(8);
        users->fetch_sub(1);
      }
      _exit(0);
    }
    programs.push_back(child);
  }
  for (const pid_t child : programs) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_FALSE(Named(m_name));
}

TEST_F(SharedMemoryTest, NamesAreSafeAndSeparatePerRoot) {
  const std::string object = SharedMemory::ObjectName(u"a/b c\\..%");
  ASSERT_FALSE(object.empty());
  EXPECT_EQ(object.find('/', 1), std::string::npos);
  EXPECT_NE(object.find("a%2Fb%20c%5C..%25"), std::string::npos) << object;

  const std::string here = SharedMemory::ObjectName(m_name);
  zel::test::ScopedPlatformRoot other;
  EXPECT_NE(SharedMemory::ObjectName(m_name), here);
}

TEST_F(SharedMemoryTest, InvalidRequestsFailWithTheirError) {
  struct Case {
    std::u16string name;
    std::size_t size;
    DWORD error;
  } cases[] = {
      {u"", 512, ERROR_INVALID_NAME},
      {std::u16string(300, u'x'), 512, ERROR_INVALID_NAME},
      {m_name, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    SetLastError(0);
    EXPECT_FALSE(SharedMemory::Create(c.name, c.size));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

int FailingShmOpen(const char*, int, mode_t) {
  errno = EACCES;
  return -1;
}

void* FailingMmap(void*, std::size_t, int, int, int, off_t) {
  errno = ENOMEM;
  return MAP_FAILED;
}

TEST_F(SharedMemoryTest, FailuresOfEachStepAreReportedSeparately) {
  const auto previousOpen = zel::SetShmOpenFunction(&FailingShmOpen);
  EXPECT_FALSE(SharedMemory::Create(m_name, 512));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  zel::SetShmOpenFunction(previousOpen);

  auto area = SharedMemory::Create(m_name, 512);
  ASSERT_TRUE(area);
  const auto previousMap = zel::SetMmapFunction(&FailingMmap);
  EXPECT_FALSE(area->Map());
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  zel::SetMmapFunction(previousMap);
  // The handle survives a failed mapping.
  EXPECT_TRUE(area->Map());
}

TEST_F(SharedMemoryTest, ViewsMoveAndUnmapOnce) {
  auto area = SharedMemory::Create(m_name, 512);
  ASSERT_TRUE(area);
  auto view = area->Map();
  ASSERT_TRUE(view);
  SetWord(*view, 5);
  zel::SharedMemoryView moved = std::move(*view);
  EXPECT_EQ(view->Data(), nullptr);
  EXPECT_EQ(Word(moved), 5u);
  SharedMemory movedArea = std::move(*area);
  auto again = movedArea.Map();
  ASSERT_TRUE(again);
  EXPECT_EQ(Word(*again), 5u);
}

}  // namespace
