/*
 * Drives a V4L2 capture device by raw ioctls: it opens the node, sets a format, maps and queues
 * the buffers, and copies frames out. Open comes first, then Prepare, which fills the list of
 * mappings that Dequeue indexes by buffer number, then Start. Capture runs poll and Dequeue in
 * turn on the same descriptor. Failures come back as errno values, so a test can compare them with
 * a driver's.
 */
#include "platform/testsupport/emucam/test/emucam_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zel::emucam::test {

int Xioctl(int fd, unsigned long request, void* arg) {
  for (;;) {
    if (ioctl(fd, request, arg) == 0) {
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

Client::~Client() { Close(); }

int Client::Open(const std::string& path, bool nonblocking) {
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
  return fd_ < 0 ? errno : 0;
}

int Client::Prepare(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t count) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  // A size the driver lacks is no error here: S_FMT may adjust it and still return 0.
  if (const int error = Xioctl(fd_, VIDIOC_S_FMT, &format); error != 0) {
    return error;
  }
  v4l2_requestbuffers request{};
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  request.count = count;
  if (const int error = Xioctl(fd_, VIDIOC_REQBUFS, &request); error != 0) {
    return error;
  }
  // REQBUFS writes back the count it granted, which may differ from the one asked for, so the loop
  // follows request.count.
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (const int error = Xioctl(fd_, VIDIOC_QUERYBUF, &buffer); error != 0) {
      return error;
    }
    void* memory = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
    if (memory == MAP_FAILED) {
      return errno;
    }
    // Recorded before QBUF, so Close unmaps this buffer even if a later step fails.
    maps_.emplace_back(memory, buffer.length);
    if (const int error = Xioctl(fd_, VIDIOC_QBUF, &buffer); error != 0) {
      return error;
    }
  }
  return 0;
}

int Client::Start() {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return Xioctl(fd_, VIDIOC_STREAMON, &type);
}

int Client::Stop() {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return Xioctl(fd_, VIDIOC_STREAMOFF, &type);
}

int Client::Dequeue(CapturedFrame& frame) {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (const int error = Xioctl(fd_, VIDIOC_DQBUF, &buffer); error != 0) {
    return error;
  }
  // Checked before the mapping is read: a bad index or an oversized length must not lead past it.
  if (buffer.index >= maps_.size() || buffer.bytesused > maps_[buffer.index].second) {
    return EFAULT;
  }
  const auto* data = static_cast<const uint8_t*>(maps_[buffer.index].first);
  frame.sequence = buffer.sequence;
  frame.timestamp_us = int64_t{buffer.timestamp.tv_sec} * 1000000 + buffer.timestamp.tv_usec;
  frame.flags = buffer.flags;
  frame.data.assign(data, data + buffer.bytesused);
  // Requeued after the copy, since the driver may refill the buffer from here on.
  return Xioctl(fd_, VIDIOC_QBUF, &buffer);
}

std::vector<CapturedFrame> Client::Capture(int milliseconds, int& error) {
  std::vector<CapturedFrame> frames;
  error = 0;
  const int stop = eventfd(0, EFD_CLOEXEC);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds; with 0.4 ms to go it is 0, and the added 1 keeps
    // poll from spinning.
    const int ready = poll(fds, 2, static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      error = errno;
      break;
    }
    if (ready == 0) {
      continue;
    }
    // Looked at before Dequeue, so a device that went away is reported as EIO.
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      error = EIO;
      break;
    }
    CapturedFrame frame;
    if (const int result = Dequeue(frame); result != 0) {
      error = result;
      break;
    }
    frames.push_back(std::move(frame));
  }
  close(stop);
  return frames;
}

void Client::Close() {
  for (auto& [memory, length] : maps_) {
    munmap(memory, length);
  }
  maps_.clear();
  if (fd_ >= 0) {
    close(fd_);
    // Lets the destructor call Close again after an explicit one.
    fd_ = -1;
  }
}

}  // namespace zel::emucam::test
