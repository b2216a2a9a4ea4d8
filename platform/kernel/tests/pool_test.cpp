/*
 * Checks the kernel-style pool by allocating and freeing tagged blocks, then reading the per-tag
 * counters back through Usage. Counters and injected failures outlive a single call, so the
 * fixture resets them before a test and afterwards compares the live block count with the value it
 * started from. A test therefore has to free what it allocates. Deliberate misuse runs in death
 * tests, whose child process takes the abort.
 */
#include "platform/kernel/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr ULONG kState = PoolTag("KCNw");
constexpr ULONG kFrame = PoolTag("Wdm ");

class Pool : public testing::Test {
 protected:
  void SetUp() override {
    zel::pool::ClearFailures();
    zel::pool::ResetCounters();
    // Recorded instead of assumed to be zero, so blocks already alive before the test do not count
    // as its leaks.
    m_liveAtStart = zel::pool::LiveBlocks();
  }
  void TearDown() override {
    zel::pool::ClearFailures();
    EXPECT_EQ(zel::pool::LiveBlocks(), m_liveAtStart);
  }
  std::size_t m_liveAtStart = 0;
};

// The first character lands in the lowest byte: 'K' is 0x4B and 'w' is 0x77, which gives
// 0x774E434B. The trailing space of "Wdm " is the 0x20 on top.
TEST_F(Pool, TagsReadAsTheirCharacters) {
  EXPECT_EQ(kState, 0x774E434Bu);
  EXPECT_EQ(kFrame, 0x206D6457u);
}

TEST_F(Pool, CountsLiveBlocksAndBytesPerTag) {
  void* a = ExAllocatePoolWithTag(NonPagedPool, 100, kFrame);
  void* b = ExAllocatePoolWithTag(NonPagedPool, 28, kFrame);
  // A request for zero bytes must still give a non-null block that counts as live.
  void* c = ExAllocatePoolWithTag(NonPagedPool, 0, kState);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  std::memset(a, 0xAB, 100);  // the whole block is usable
  std::memset(b, 0xCD, 28);

  auto frame = zel::pool::Usage(kFrame);
  EXPECT_EQ(frame.liveBlocks, 2u);
  // 100 + 28: the counter holds the requested sizes, with no rounding to the alignment.
  EXPECT_EQ(frame.liveBytes, 128u);
  EXPECT_EQ(frame.allocations, 2u);
  EXPECT_EQ(zel::pool::Usage(kState).liveBlocks, 1u);

  ExFreePoolWithTag(a, kFrame);
  // No tag is passed here, yet the count of kState must drop, so the pool has to know each block's
  // tag.
  ExFreePool(c);
  ExFreePool(nullptr);
  frame = zel::pool::Usage(kFrame);
  EXPECT_EQ(frame.liveBlocks, 1u);
  EXPECT_EQ(frame.liveBytes, 28u);
  EXPECT_EQ(zel::pool::Usage(kState).liveBlocks, 0u);
  ExFreePool(b);
  EXPECT_EQ(zel::pool::Usage(kFrame).liveBytes, 0u);
}

TEST_F(Pool, FailureInjection) {
  // The two failures are shared by all tags, so one is charged to kFrame and one to kState.
  zel::pool::FailNext(2);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kFrame), nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kState), nullptr);
  void* ok = ExAllocatePoolWithTag(NonPagedPool, 8, kFrame);
  EXPECT_NE(ok, nullptr);
  ExFreePool(ok);
  EXPECT_EQ(zel::pool::Usage(kFrame).failures, 1u);
  EXPECT_EQ(zel::pool::Usage(kState).failures, 1u);

  // Unlike FailNext this lasts until switched off, and other tags keep working.
  zel::pool::FailTag(kState, true);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, kState), nullptr);
  void* other = ExAllocatePoolWithTag(NonPagedPool, 8, kFrame);
  EXPECT_NE(other, nullptr);
  ExFreePool(other);
  zel::pool::FailTag(kState, false);
  void* back = ExAllocatePoolWithTag(NonPagedPool, 8, kState);
  EXPECT_NE(back, nullptr);
  ExFreePool(back);

  // The third allocation from now fails, once.
  zel::pool::FailAfter(2, 1);
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(ExAllocatePoolWithTag(NonPagedPool, 8, kFrame));
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  // blocks[2] is null, so this also relies on a null free being accepted.
  for (void* p : blocks) ExFreePool(p);
}

TEST_F(Pool, CountsStayExactUnderConcurrentUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 64, kFrame);
        ExFreePool(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto u = zel::pool::Usage(kFrame);
  // 4 threads times 2000 rounds; a lost update would leave the total short.
  EXPECT_EQ(u.allocations, 8000u);
  EXPECT_EQ(u.liveBlocks, 0u);
}

using PoolDeathTest = Pool;
TEST_F(PoolDeathTest, DoubleFreeAndForeignPointersStopTheProcess) {
  // This style starts the child by running the test binary afresh, which suits a process that has
  // used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kFrame);
        ExFreePool(p);
        ExFreePool(p);
      },
      "freed twice");
  EXPECT_DEATH(
      {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kFrame);
        ExFreePoolWithTag(p, kState);
      },
      "another tag");
  int onStack = 0;
  EXPECT_DEATH(ExFreePool(&onStack), "not from this pool");
}

}  // namespace
