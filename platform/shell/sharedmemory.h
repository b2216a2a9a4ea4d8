// Named shared memory: an area of bytes that programs of one user on one
// platform root open by the same name and all see the same contents.
//
// A name is machine-wide on the original platform; here it belongs to the
// platform root and the user, so two users or two test roots never share an
// area by accident. The POSIX object is "/zel-<uid>-<hash of the root>-<name>",
// with every byte of the name outside [A-Za-z0-9._-] written as %XX.
//
// Two steps, each failable on its own, as callers report them separately:
// SharedMemory::Create opens (or creates) the area, SharedMemory::Map maps it.
// A new area reads zero; opening an existing one keeps its contents (an
// existing area smaller than asked for is grown, the new bytes zero). The area
// outlives its last user, as a file would, until SharedMemory::Remove.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/shell/internal/fd.h"

namespace zel {

class SharedMemoryView;

class ZEL_PLATFORM_API SharedMemory {
 public:
  // Opens the area `name` of `size` bytes, creating it when missing. Empty on
  // failure with last error set: ERROR_INVALID_NAME for an empty name or one
  // too long for the system, ERROR_INVALID_PARAMETER for size 0, else the
  // error of the failed call (ERROR_ACCESS_DENIED, ...).
  static std::optional<SharedMemory> Create(std::u16string_view name, std::size_t size);
  // Removes the area's name; open handles and views keep working. False with
  // last error (ERROR_FILE_NOT_FOUND) when there was none.
  static bool Remove(std::u16string_view name);
  // The POSIX object name Create would use; empty (last error set) when the
  // name is invalid or the platform root cannot be had.
  static std::string ObjectName(std::u16string_view name);

  SharedMemory(SharedMemory&&) noexcept = default;
  SharedMemory& operator=(SharedMemory&&) noexcept = default;

  // True when the area was there before Create (ERROR_ALREADY_EXISTS, as the
  // system says it).
  bool AlreadyExisted() const { return m_existed; }
  std::size_t Size() const { return m_size; }

  // Maps the whole area for reading and writing. Empty with last error set on
  // failure; the handle stays usable.
  std::optional<SharedMemoryView> Map() const;

 private:
  SharedMemory(shell::UniqueFd fd, std::size_t size, bool existed)
      : m_fd(std::move(fd)), m_size(size), m_existed(existed) {}

  shell::UniqueFd m_fd;
  std::size_t m_size = 0;
  bool m_existed = false;
};

// A mapping of a shared area, unmapped with the object.
class ZEL_PLATFORM_API SharedMemoryView {
 public:
  SharedMemoryView(SharedMemoryView&& other) noexcept;
  SharedMemoryView& operator=(SharedMemoryView&& other) noexcept;
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;
  ~SharedMemoryView();

  void* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }

 private:
  friend class SharedMemory;
  SharedMemoryView(void* data, std::size_t size) : m_data(data), m_size(size) {}
  void Unmap();

  void* m_data = nullptr;
  std::size_t m_size = 0;
};

// The seams for the two system calls that can fail for reasons a test cannot
// arrange: tests replace them. Same contracts as shm_open and mmap. Each
// setter installs its function (nullptr: the real one) and answers the
// previous one.
using ShmOpenFunction = int (*)(const char* name, int flags, mode_t mode);
using MmapFunction = void* (*)(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
ZEL_PLATFORM_API ShmOpenFunction SetShmOpenFunction(ShmOpenFunction function);
ZEL_PLATFORM_API MmapFunction SetMmapFunction(MmapFunction function);

}  // namespace zel
