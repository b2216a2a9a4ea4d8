/*
 * Checks re-entry by the owner, exclusion of other threads and protection of a shared counter.
 */
#include "platform/base/critsec.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CriticalSection, ReentersOnItsThreadAndExcludesOthers) {
  zel::CriticalSection cs;
  zel::AutoLock outer(cs);
  {
    zel::AutoLock inner(cs);  // the owner may enter again
    bool otherGotIn = true;
    // Asked from another thread, since the owner itself would get in. The join settles the result
    // before it is read.
    std::thread([&] { otherGotIn = cs.TryLock(); }).join();
    EXPECT_FALSE(otherGotIn);
  }
  bool stillHeld = true;
  std::thread([&] { stillHeld = !cs.TryLock(); }).join();
  EXPECT_TRUE(stillHeld);  // one Leave of two Enters keeps it
}

TEST(CriticalSection, SerialisesUpdates) {
  zel::CriticalSection cs;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        zel::AutoLock lock(cs);
        // Unprotected, overlapping updates could be lost and leave less than 4 * 20000.
        counter = counter + 1;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
