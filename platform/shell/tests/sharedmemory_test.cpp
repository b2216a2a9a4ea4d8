#include "platform/shell/sharedmemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"
#include "platform/testsupport/testsupport.h"

namespace {
using zel::SharedMemory;

// A name of its own per test, removed afterwards: areas outlive their users.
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
