/*
 * Follows descriptor ownership through moves, release and reset, then sends data through pipes
 * with the whole-block read and write helpers. Whether a descriptor is closed is asked of the
 * kernel, not of the wrapper.
 */
#include "platform/base/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends stay empty if the pipe cannot be made, so the tests assert them before use.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read.Reset(fds[0]);
      write.Reset(fds[1]);
    }
  }
  zel::UniqueFd read;
  zel::UniqueFd write;
};

TEST(UniqueFd, ClosesOnceWhoeverHoldsItLast) {
  Pipe p;
  ASSERT_TRUE(p.read && p.write);
  const int fd = p.read.Get();
  {
    zel::UniqueFd moved(std::move(p.read));
    EXPECT_FALSE(p.read);
    EXPECT_EQ(moved.Get(), fd);
    zel::UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));

  // Release hands over the number without closing it; the new owner below has to do that.
  const int released = p.write.Release();
  EXPECT_FALSE(p.write);
  EXPECT_TRUE(IsOpen(released));
  zel::UniqueFd again(released);
  errno = EDOM;
  again.Reset();
  EXPECT_EQ(errno, EDOM) << "closing keeps what a failed step said";
  EXPECT_FALSE(IsOpen(released));
}

TEST(WriteAllReadAll, MoveAWholeBlockThroughShortTransfers) {
  // Bigger than a pipe holds: the writes are short and the reader drains.
  std::string block(1 << 20, '\0');
  // i * 7 repeats after 256 bytes, so pages of 4096 would all look alike. Adding i / 4096 shifts
  // the pattern from page to page and exposes swapped ones.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 4096);
  Pipe p;
  ASSERT_TRUE(p.read && p.write);
  std::string got;
  bool read = false;
  // The reader must already be running, or the write would block once the pipe is full.
  std::thread reader([&] { read = zel::ReadAll(p.read.Get(), got); });
  EXPECT_TRUE(zel::WriteAll(p.write.Get(), block));
  // Closing the write end gives the reader its end of input; without it the join would wait
  // forever.
  p.write.Reset();
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(got, block);
}

TEST(WriteAllReadAll, StopAtTheLimitAndReportFailures) {
  Pipe p;
  ASSERT_TRUE(p.read && p.write);
  ASSERT_TRUE(zel::WriteAll(p.write.Get(), std::string(100, 'x')));
  p.write.Reset();
  std::string got = "kept:";
  EXPECT_TRUE(zel::ReadAll(p.read.Get(), got, 10));
  EXPECT_GT(got.size(), 10u) << "more than the limit tells the input too big";
  EXPECT_EQ(got.substr(0, 5), "kept:");

  errno = 0;
  EXPECT_FALSE(zel::WriteAll(p.read.Get(), "x", 1));
  EXPECT_EQ(errno, EBADF);
  std::string none;
  Pipe q;
  errno = 0;
  EXPECT_FALSE(zel::ReadAll(q.write.Get(), none));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
