/*
 * Exercises window handles and both message targets, the plain queue and the Qt one, with posts
 * from other threads. The tests check order, waiting, the delivering thread and what becomes of a
 * handle whose window is gone.
 */
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;

TEST(WindowMessages, QueueDeliversInOrderFromManyThreads) {
  zel::MessageQueue queue;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      // wParam carries the poster's number and lParam its count, so the reader can check each
      // thread's order although the threads interleave freely.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(zel::PostMessage(queue.Handle(), 3035, t, i));
    });
  for (auto& p : posters) p.join();

  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    const auto m = queue.Peek();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->hwnd, queue.Handle());
    EXPECT_EQ(m->message, 3035u);
    // Each poster's messages arrive in the order it posted them.
    EXPECT_EQ(m->lParam, next[m->wParam]++);
  }
  // All 4 * 500 = 2000 messages were taken above, so one more would be a duplicate.
  EXPECT_FALSE(queue.Peek());
}

TEST(WindowMessages, GetWaitsForAPostFromAnotherThread) {
  zel::MessageQueue queue;
  // Posted once this thread sleeps in Get.
  std::thread poster([h = queue.Handle(), getter = zel::test::CurrentThreadId()] {
    // Posting only once the getter sleeps makes the test cover the wake-up, not just a message
    // already waiting.
    zel::test::WaitUntil([&] { return zel::test::ThreadSleeps(getter); });
    zel::PostMessage(h, 3033, 7, -1);
  });
  const auto m = queue.Get(zel::test::kHangGuard);
  poster.join();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, 3033u);
  EXPECT_EQ(m->wParam, 7u);
  EXPECT_EQ(m->lParam, -1);
  EXPECT_FALSE(queue.Get(1ms));
}

TEST(WindowMessages, PostingToNoWindowFails) {
  HWND stale;
  {
    zel::MessageQueue gone;
    stale = gone.Handle();
    EXPECT_TRUE(zel::IsWindow(stale));
  }
  zel::MessageQueue later;  // handles are never reused
  EXPECT_NE(later.Handle(), stale);
  // A handle once valid, a null one and a made-up one must fail alike; the last error is cleared
  // before each post so that an older value cannot satisfy the check.
  for (HWND h : {stale, static_cast<HWND>(nullptr), reinterpret_cast<HWND>(0x12345)}) {
    SetLastError(0);
    EXPECT_FALSE(zel::PostMessage(h, 3035, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(zel::IsWindow(h));
  }
  EXPECT_EQ(later.Pending(), 0u);
}

TEST(WindowMessages, QtTargetDeliversOnItsOwnThread) {
  int argc = 1;
  char name[] = "window_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::vector<zel::WindowMessage> got;
  bool onUiThread = true;
  zel::QtMessageTarget target([&](const zel::WindowMessage& m) {
    onUiThread = onUiThread && QThread::currentThread() == app.thread();
    got.push_back(m);
    if (got.size() == 3) app.quit();
  });
  std::thread poster([h = target.Handle()] {
    // These posts may come before exec starts; they then wait as queued events until the loop
    // runs.
    for (int i = 0; i < 3; ++i) zel::PostMessage(h, 3035, 0, i);
  });
  QTimer::singleShot(5000, &app, &QCoreApplication::quit);  // a lost message fails below, not by hanging
  app.exec();
  poster.join();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(onUiThread);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].hwnd, target.Handle());
    EXPECT_EQ(got[i].lParam, i);
  }
}

}  // namespace
