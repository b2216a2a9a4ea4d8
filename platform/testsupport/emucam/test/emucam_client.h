// A plain V4L2 capture client for the emulator's tests: raw ioctls, as any
// program would make them, with errno kept for the checks.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::emucam::test {

// ioctl retried on EINTR; 0 or errno.
int Xioctl(int fd, unsigned long request, void* arg);

struct CapturedFrame {
  uint32_t sequence = 0;
  int64_t timestamp_us = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> data;
};

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // 0 or errno.
  int Open(const std::string& path, bool nonblocking = false);
  int fd() const { return fd_; }
  // Sets the format and maps `count` buffers; 0 or errno of the failing step.
  int Prepare(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t count);
  int Start();
  int Stop();
  // One frame, requeued after copying; 0 or errno (EAGAIN on an empty queue).
  int Dequeue(CapturedFrame& frame);
  // Frames for `milliseconds`, waiting in poll with an eventfd beside the
  // device as a real capture loop does; `error` is the first failure.
  std::vector<CapturedFrame> Capture(int milliseconds, int& error);
  void Close();

 private:
  int fd_ = -1;
  std::vector<std::pair<void*, size_t>> maps_;
};

}  // namespace zel::emucam::test
