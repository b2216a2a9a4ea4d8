/*
 * Closes owned descriptors and moves whole blocks through read and write calls that may transfer
 * less than asked.
 */
#include "platform/base/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace zel {

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) {
    // close() is not retried on EINTR: Linux has released the descriptor anyway.
    const int error = errno;
    ::close(m_fd);
    errno = error;
  }
  m_fd = fd;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // A short write moves on by what was taken: 100 bytes with 60 written leaves 40.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string& out, std::size_t limit) {
  char buffer[65536];
  // Bytes already in `out` count towards the limit, and one read can overshoot it by up to a
  // buffer.
  while (limit == std::string::npos || out.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace zel
