// An owned file descriptor and the whole-block reads and writes every module
// does on one, through short transfers and signals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/types.h"

namespace zel {

// A file descriptor closed with the object; moves hand it on.
class ZEL_PLATFORM_API UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int Release() { return std::exchange(m_fd, -1); }
  // Closes the one held (errno is kept) and takes `fd`.
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

// Writes all `size` bytes, retrying short writes and EINTR. False with errno
// set when a write fails (EIO when one writes nothing).
ZEL_PLATFORM_API bool WriteAll(int fd, const void* data, std::size_t size);
inline bool WriteAll(int fd, std::string_view data) { return WriteAll(fd, data.data(), data.size()); }

// Appends what the descriptor gives up to its end, retrying EINTR, and stops
// early once `out` holds more than `limit` bytes (the caller tells a too-big
// input by the size). False with errno set when a read fails.
ZEL_PLATFORM_API bool ReadAll(int fd, std::string& out, std::size_t limit = std::string::npos);

}  // namespace zel
